/* Shared by the viewer benchmark's pump and probe: the frame-number barcode's
 * geometry (BITS cells of CELL x CELL pixels, white = 1), the monotonic clock
 * both logs are stamped with, and MIT-SHM images of the display. */
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stddef.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#define CELL 16
#define BITS 12

static inline int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* A w x h image in the screen's default visual over a shared-memory segment
 * that the X server has attached; *shm describes the segment and must live as
 * long as the image. The segment is already marked for removal, so it goes
 * when both sides have let go of it. */
static inline XImage* shm_image(Display* d, int screen, XShmSegmentInfo* shm, int w, int h) {
  XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, NULL, shm,
                                (unsigned)w, (unsigned)h);
  shm->shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * img->height, IPC_CREAT | 0600);
  shm->shmaddr = img->data = shmat(shm->shmid, NULL, 0);
  shm->readOnly = False;
  XShmAttach(d, shm);
  XSync(d, False);
  shmctl(shm->shmid, IPC_RMID, NULL);
  return img;
}
