/* The watcher of the viewer benchmark: runs on the viewer's X display, finds
 * where the viewer shows the remote picture (the pump's magenta calibration
 * screen), then polls the two frame-number barcodes with XShmGetImage and
 * logs when each frame number first showed whole (both copies equal).
 *
 *   probe RX RY RW RH REMOTE_W SECONDS LOG
 *
 * (RX, RY, RW, RH): the changing area on the remote screen of REMOTE_W
 * pixels width; its barcodes sit at its top-left and bottom-right corners.
 * LOG gets "picture x y w h" and then one line "number monotonic_ns" per
 * frame seen, written aside and renamed into place. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "xshm_frames.h"

static int magenta(uint32_t p) {
  return ((p >> 16) & 255) > 200 && ((p >> 8) & 255) < 60 && (p & 255) > 200;
}

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: probe RX RY RW RH REMOTE_W SECONDS LOG\n");
    return 2;
  }
  const int rx = atoi(argv[1]), ry = atoi(argv[2]), rw = atoi(argv[3]), rh = atoi(argv[4]);
  const int remoteW = atoi(argv[5]);
  const double seconds = atof(argv[6]);
  Display* d = XOpenDisplay(NULL);
  if (!d || !XShmQueryExtension(d)) {
    fprintf(stderr, "probe: no display with MIT-SHM\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
  XShmSegmentInfo shm;
  XImage* img = shm_image(d, screen, &shm, sw, sh);

  /* The picture: the bounding box of the magenta screen, the same twice. */
  int px0 = 0, py0 = 0, px1 = 0, py1 = 0, stable = 0;
  const int64_t give_up = now_ns() + (int64_t)60e9;
  while (stable < 2) {
    if (now_ns() > give_up) {
      fprintf(stderr, "probe: no calibration screen seen\n");
      return 1;
    }
    usleep(150000);
    XShmGetImage(d, root, img, 0, 0, AllPlanes);
    int x0 = sw, y0 = sh, x1 = -1, y1 = -1;
    for (int y = 0; y < sh; y += 1) {
      const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
      for (int x = 0; x < sw; ++x)
        if (magenta(row[x])) {
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
          if (y < y0) y0 = y;
          if (y > y1) y1 = y;
        }
    }
    if (x1 - x0 < 100 || y1 - y0 < 100) {
      stable = 0;
      continue;
    }
    stable = (x0 == px0 && y0 == py0 && x1 == px1 && y1 == py1) ? stable + 1 : 1;
    px0 = x0, py0 = y0, px1 = x1, py1 = y1;
  }
  const double scale = (double)(px1 - px0 + 1) / remoteW;
  /* Cell centres of both barcodes on this screen. */
  int cx[2][BITS], cy[2];
  for (int b = 0; b < BITS; ++b) {
    cx[0][b] = px0 + (int)((rx + b * CELL + CELL / 2) * scale);
    cx[1][b] = px0 + (int)((rx + rw - BITS * CELL + b * CELL + CELL / 2) * scale);
  }
  cy[0] = py0 + (int)((ry + CELL / 2) * scale);
  cy[1] = py0 + (int)((ry + rh - CELL + CELL / 2) * scale);
  const int stripW = (int)(BITS * CELL * scale) + 4;
  XShmSegmentInfo s2;
  XImage* strip = shm_image(d, screen, &s2, stripW, 1);

  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", argv[7]);
  FILE* f = fopen(tmp, "w");
  if (!f) return 1;
  fprintf(f, "picture %d %d %d %d\n", px0, py0, px1 - px0 + 1, py1 - py0 + 1);
  int last = -1;
  const int64_t end = now_ns() + (int64_t)(seconds * 1e9);
  while (now_ns() < end) {
    int num[2];
    for (int c = 0; c < 2; ++c) {
      const int left = cx[c][0] - 2;
      XShmGetImage(d, root, strip, left, cy[c], AllPlanes);
      const uint32_t* row = (const uint32_t*)strip->data;
      int n = 0;
      for (int b = 0; b < BITS; ++b) {
        const uint32_t p = row[cx[c][b] - left];
        const int lum = (int)((p >> 16) & 255) + (int)((p >> 8) & 255) + (int)(p & 255);
        n = (n << 1) | (lum > 384);
      }
      num[c] = n;
    }
    if (num[0] == num[1] && num[0] != last && num[0] != 0 && num[0] != (1 << BITS) - 1) {
      last = num[0];
      fprintf(f, "%d %lld\n", last, (long long)now_ns());
    }
    usleep(2000);
  }
  fclose(f);
  rename(tmp, argv[7]);
  return 0;
}
