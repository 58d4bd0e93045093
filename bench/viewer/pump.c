/* The remote desktop of the viewer benchmark: paints frames onto the root
 * window of the X display it runs on (an Xvfb served by x11vnc) at a paced
 * rate, and logs when each frame was on the server's screen.
 *
 *   pump MODE CALIB_SECONDS FRAME_SECONDS HZ LOG
 *
 * MODE "full": every pixel of the screen changes each frame; "small": only a
 * 200x100 region at (400, 300) changes (a ticking clock). First the whole
 * screen is painted magenta for CALIB_SECONDS so that the probe can find
 * where a viewer shows the picture. Each frame carries its number (12 bits,
 * one 16x16 cell per bit, white = 1) twice: at the top-left and the
 * bottom-right corner of the changing area; a probe that reads the same
 * number in both has seen the frame whole. The content depends only on the
 * frame number, so every viewer is sent the same frames. LOG gets one line
 * "number monotonic_ns" per frame, written aside and renamed into place. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "xshm_frames.h"

static void sleep_until(int64_t ns) {
  struct timespec t = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) != 0) {
  }
}

static void barcode(uint32_t* px, int stride, int x0, int y0, unsigned n) {
  for (int b = 0; b < BITS; ++b) {
    uint32_t c = ((n >> (BITS - 1 - b)) & 1) ? 0xFFFFFF : 0x000000;
    for (int y = 0; y < CELL; ++y)
      for (int x = 0; x < CELL; ++x) px[(size_t)(y0 + y) * stride + x0 + b * CELL + x] = c;
  }
}

/* A desktop-like picture: smooth bands, a coarse grid and fine detail that
 * moves with the frame number, so no pixel keeps its value between frames. */
static void paint(uint32_t* px, int w, int h, unsigned n, int small) {
  for (int y = 0; y < h; ++y) {
    uint32_t* row = px + (size_t)y * w;
    for (int x = 0; x < w; ++x) {
      unsigned r = (unsigned)(x / 2 + n * 9) & 255;
      unsigned g = (unsigned)(y / 2 + n * 5) & 255;
      unsigned b = ((unsigned)((x / 8) ^ (y / 8)) * 37 + n * 3) & 255;
      if (((x + n) % 64) < 2 || ((y + n) % 48) < 2) r = g = b = 32;
      if (small) r = g = b = (unsigned)((x * 3 + y * 5 + n * 17) & 255);
      row[x] = (r << 16) | (g << 8) | b;
    }
  }
  barcode(px, w, 0, 0, n & ((1u << BITS) - 1));
  barcode(px, w, w - BITS * CELL, h - CELL, n & ((1u << BITS) - 1));
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: pump full|small CALIB_SECONDS FRAME_SECONDS HZ LOG\n");
    return 2;
  }
  const int small = strcmp(argv[1], "small") == 0;
  const double calib = atof(argv[2]), seconds = atof(argv[3]), hz = atof(argv[4]);
  Display* d = XOpenDisplay(NULL);
  if (!d || !XShmQueryExtension(d)) {
    fprintf(stderr, "pump: no display with MIT-SHM\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
  const int rx = small ? 400 : 0, ry = small ? 300 : 0;
  const int w = small ? 200 : sw, h = small ? 100 : sh;
  GC gc = XCreateGC(d, root, 0, NULL);

  XShmSegmentInfo shm;
  XImage* img = shm_image(d, screen, &shm, sw, sh);
  uint32_t* px = (uint32_t*)img->data;

  /* Calibration: the whole screen magenta, then the first frame's background. */
  for (int i = 0; i < sw * sh; ++i) px[i] = 0xFF00FF;
  XShmPutImage(d, root, gc, img, 0, 0, 0, 0, (unsigned)sw, (unsigned)sh, False);
  XSync(d, False);
  sleep_until(now_ns() + (int64_t)(calib * 1e9));
  if (small) {
    for (int i = 0; i < sw * sh; ++i) px[i] = 0x305070;
    XShmPutImage(d, root, gc, img, 0, 0, 0, 0, (unsigned)sw, (unsigned)sh, False);
    XSync(d, False);
  }

  const int frames = (int)(seconds * hz);
  int64_t* when = calloc((size_t)frames + 1, sizeof(int64_t));
  uint32_t* area = small ? malloc((size_t)w * h * 4) : px;
  const int64_t period = (int64_t)(1e9 / hz);
  int64_t next = now_ns();
  for (int n = 1; n <= frames; ++n) {
    sleep_until(next);
    next += period;
    paint(area, w, h, (unsigned)n, small);
    if (small)
      for (int y = 0; y < h; ++y) memcpy(px + (size_t)(ry + y) * sw + rx, area + (size_t)y * w, (size_t)w * 4);
    XShmPutImage(d, root, gc, img, rx, ry, rx, ry, (unsigned)w, (unsigned)h, False);
    XSync(d, False);
    when[n] = now_ns();
  }
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", argv[5]);
  FILE* f = fopen(tmp, "w");
  if (!f) return 1;
  for (int n = 1; n <= frames; ++n) fprintf(f, "%d %lld\n", n, (long long)when[n]);
  fclose(f);
  rename(tmp, argv[5]);
  return 0;
}
