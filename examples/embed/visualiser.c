/* A terminal "visualiser": plays a module (or a song text) on the sound
 * device and prints a line for every bar and every kick as it is heard.
 *
 *   visualiser MODULE|SONG [SECONDS [FROM_BAR]]
 *
 * The kick is the drum machine named "kick" in a song text, or the first
 * drum machine of a module. Plays SECONDS (default: the whole song) from bar
 * FROM_BAR (default 0). */
#include <kzt/kzt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long length;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)length + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)length;
  }
  fclose(file);
  return bytes;
}

struct show {
  int kick; /* the machine whose hits are kicks */
};

static void on_event(void* user, const kzt_event* e) {
  const struct show* show = user;
  const double seconds = (double)e->frame / KZT_SAMPLE_RATE;
  if (e->kind == KZT_EVENT_BAR) {
    printf("%8.3f s  bar %d\n", seconds, e->track);
  } else if (e->kind == KZT_EVENT_DRUM && e->machine == show->kick && e->track == 0) {
    printf("%8.3f s      KICK %.*s\n", seconds, e->velocity / 16, "################");
  }
  fflush(stdout);
}

int main(int argc, char** argv) {
  size_t size = 0;
  unsigned char* module;
  kzt_engine* engine = NULL;
  kzt_live* live = NULL;
  kzt_error error;
  kzt_song_info info;
  struct show show = {-1};
  double seconds;
  int i;
  if (argc < 2) {
    fprintf(stderr, "usage: visualiser MODULE|SONG [SECONDS [FROM_BAR]]\n");
    return 2;
  }
  module = read_file(argv[1], &size);
  if (module == NULL) {
    fprintf(stderr, "visualiser: cannot read %s\n", argv[1]);
    return 1;
  }
  /* A module starts with its signature; anything else is taken as song text. */
  if ((size >= 4 && memcmp(module, "KZD", 4) == 0 ? kzt_open_module(module, size, &engine, &error)
                                                    : kzt_open_song((const char*)module, size, &engine, &error)) !=
      KZT_OK) {
    fprintf(stderr, "visualiser: %s: %s\n", argv[1], error.message);
    return 1;
  }
  free(module);
  kzt_get_song_info(engine, &info);
  show.kick = kzt_find_machine(engine, "kick");
  for (i = 0; i < info.machines && show.kick < 0; ++i) {
    kzt_machine_info machine;
    kzt_machine(engine, i, &machine);
    if (strcmp(machine.type, "DrumSynth") == 0) show.kick = i;
  }
  seconds = argc > 2 ? atof(argv[2]) : (double)info.song_frames / KZT_SAMPLE_RATE;
  if (argc > 3 && kzt_seek_bar(engine, atoi(argv[3])) != KZT_OK) {
    fprintf(stderr, "visualiser: no bar %s\n", argv[3]);
    return 2;
  }
  seconds += (double)kzt_position(engine) / KZT_SAMPLE_RATE;

  if (kzt_live_start(engine, &live, &error) != KZT_OK) {
    fprintf(stderr, "visualiser: %s\n", error.message);
    kzt_close(engine);
    return 1;
  }
  /* Twenty times a second: what was heard since the last look. */
  while (kzt_live_position(live) < (int64_t)(seconds * KZT_SAMPLE_RATE)) {
    const struct timespec pause = {0, 50 * 1000 * 1000};
    kzt_live_poll(live, KZT_EVENT_MASK(KZT_EVENT_BAR) | KZT_EVENT_MASK(KZT_EVENT_DRUM), on_event, &show);
    nanosleep(&pause, NULL);
  }
  kzt_live_stop(live);
  kzt_close(engine);
  return 0;
}
