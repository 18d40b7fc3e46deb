/* A demo's precalc: renders a whole module into memory with a progress bar,
 * then writes it as a 16-bit stereo WAV file.
 *
 *   precalc MODULE OUT.wav */
#include <kzt/kzt.h>

#include <stdio.h>
#include <stdlib.h>

/* `user` holds the number of marks already printed, so each call adds only the missing ones: with
   12 shown and half the song done, now is 20 and 8 more follow. Multiplying before dividing keeps
   the integer quotient from staying 0 until the end. */
static int progress(void* user, int64_t done, int64_t total) {
  int* shown = user;
  const int now = (int)(40 * done / total);
  for (; *shown < now; ++*shown) fputc('#', stderr);
  return 0;
}

/* Stores v lowest byte first whatever the host's byte order, as WAV size fields require. */
static void put32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

int main(int argc, char** argv) {
  FILE* in;
  FILE* out;
  unsigned char* module;
  long size;
  kzt_engine* engine = NULL;
  kzt_error error;
  kzt_song_info info;
  int16_t* samples;
  int shown = 0;
  size_t i;
  /* The sizes at offsets 4 and 40 stay zero until the song's length is known. */
  unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                              'd', 'a', 't', 'a', 0, 0, 0, 0};
  if (argc != 3) {
    fprintf(stderr, "usage: precalc MODULE OUT.wav\n");
    return 2;
  }
  in = fopen(argv[1], "rb");
  if (in == NULL || fseek(in, 0, SEEK_END) != 0 || (size = ftell(in)) < 0 || fseek(in, 0, SEEK_SET) != 0) {
    fprintf(stderr, "precalc: cannot read %s\n", argv[1]);
    return 1;
  }
  /* The extra byte keeps the request above zero for an empty file, since malloc(0) may return NULL
     and would pass for a failure. */
  module = malloc((size_t)size + 1);
  if (module == NULL || fread(module, 1, (size_t)size, in) != (size_t)size) return 1;
  fclose(in);
  if (kzt_open_module(module, (size_t)size, &engine, &error) != KZT_OK) {
    fprintf(stderr, "precalc: %s: %s\n", argv[1], error.message);
    return 1;
  }
  free(module);

  kzt_get_song_info(engine, &info);
  samples = malloc((size_t)info.song_frames * 4);
  if (samples == NULL || kzt_render_song(engine, samples, (size_t)info.song_frames, progress, &shown) != KZT_OK) {
    fprintf(stderr, "precalc: cannot render the song\n");
    return 1;
  }
  fputc('\n', stderr);

  /* The RIFF size leaves out its own first 8 bytes: 44100 frames give 176400 data bytes and a size
     of 176436. */
  put32(header + 4, (uint32_t)(36 + info.song_frames * 4));
  put32(header + 40, (uint32_t)(info.song_frames * 4));
  out = fopen(argv[2], "wb");
  if (out == NULL || fwrite(header, 1, sizeof header, out) != sizeof header) return 1;
  for (i = 0; i < (size_t)info.song_frames * 2; ++i) {
    /* The cast to uint16_t comes before the shift so that a negative sample shifts as plain bits:
       -2 is 0xFFFE and is written as FE FF. */
    const unsigned char bytes[2] = {(unsigned char)samples[i], (unsigned char)((uint16_t)samples[i] >> 8)};
    fwrite(bytes, 1, 2, out);
  }
  /* Closing flushes what stdio still buffers, so a late write error can first appear here. */
  if (fclose(out) != 0) return 1;
  printf("%s: %.1f s, %d bars\n", argv[2], (double)info.song_frames / KZT_SAMPLE_RATE, info.bars);
  free(samples);
  kzt_close(engine);
  return 0;
}
