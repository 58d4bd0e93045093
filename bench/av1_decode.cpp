// AV1 still-frame decoding against libdav1d in one run: Av1Decode against
// dav1d with one thread, a frame delay of 1 and no film grain, on whole
// frames (every in-loop filter: deblocking, CDEF, super-resolution, loop
// restoration) and stage by stage. dav1d's `inloop_filters` selects none /
// deblock / deblock+CDEF / all; test builds (VELMO_TEST_HOOKS, on in the
// native preset) select the same stages of ours through the post-filter
// stage mask. "none" is the reconstruction stage alone. Super-resolution
// runs at every stage in both decoders.
// Frames, encoded here by aomenc with --limit=1 --end-usage=q --cq-level=32
// --threads=1:
//   - photo6: Kleiber_by_Lukas_Baubkus.jpg of lomiri-wallpapers-20.04,
//     resized to 1920x1080 by ImageMagick, 4:2:0, --cpu-used=6;
//   - photo3lr: the same at --cpu-used=3 --enable-restoration=1 (loop
//     restoration in use: checked by dav1d's output with and without it);
//   - photo10: the same as photo6 in 10 bits (--bit-depth=10);
//   - text: a 1920x1080 screenshot of DejaVu Sans Mono text drawn with
//     python3-pil, 4:4:4 (--profile=1 --tune-content=screen), --cpu-used=6.
// At every stage, before timing, every sample of every plane must equal
// dav1d's (the run fails otherwise). Then alternating pairs (9 by default,
// --pairs N) of 5 decodes each per stage; the report is the median of
// t_dav1d / t_ours with its min and max (above 1: ours is faster), and each
// stage's share of the whole-frame time for both decoders (differences of
// medians, so a small stage can show a little below zero). Run pinned:
//   taskset -c 3 build/native/bench_av1_decode
// Last, in builds with test hooks, a 3840x2160 frame of the photo with 4x2
// tiles (--tile-columns=2 --tile-rows=1 --enable-restoration=0, so tiles,
// deblocking, CDEF and the RGBA conversion all split) is decoded and
// converted with a worker pool attached and without one; the pooled planes
// and RGBA must equal the inline ones, and the report is the median of
// t_inline / t_pool (the pool's speed-up; the product attaches no pool).
// The pool sizes itself from the machine's processor count, so run this
// part without pinning to one core.
// A short run (--benchmark_min_time=..., --benchmark_dry_run) decodes
// 320x180 frames once each (640x360 for the pool). It skips (exit 0) when the photo or an encoding
// tool is missing.
// velmo-bench-libs: dav1d
#include <dav1d/dav1d.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <cmath>
#include <string>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "AV1/VAv1PostFilter.h"
#include "AV1/VAv1ToRgba.h"
#include "VWorkerPool.h"
#include "BenchSupport.h"

using namespace velmo;

namespace {

const char kPhoto[] = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";
const char kEncoder[] = "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cq-level=32 --threads=1";

int gW = 1920, gH = 1080;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/av1-bench-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) benchsupport::Shell("rm -rf '" + path + "'");
  }
  std::string path;
};

// A Y4M file of one frame from packed RGB bytes (BT.601 limited range;
// chroma averaged over 2x2 for 4:2:0), 8 bits or 10 bits (little-endian
// 16-bit samples).
bool WriteY4m(const std::string& path, const std::string& rgb, bool is444, int bits) {
  if (rgb.size() != size_t(gW) * gH * 3) return false;
  const double scale = bits > 8 ? 4.0 : 1.0;
  std::vector<double> y(size_t(gW) * gH), cb(y.size()), cr(y.size());
  for (size_t i = 0; i < y.size(); ++i) {
    const double r = uint8_t(rgb[i * 3]), g = uint8_t(rgb[i * 3 + 1]), b = uint8_t(rgb[i * 3 + 2]);
    y[i] = 16 + 0.257 * r + 0.504 * g + 0.098 * b;
    cb[i] = 128 - 0.148 * r - 0.291 * g + 0.439 * b;
    cr[i] = 128 + 0.439 * r - 0.368 * g - 0.071 * b;
  }
  const int cw = is444 ? gW : gW / 2, ch = is444 ? gH : gH / 2;
  std::vector<double> u(size_t(cw) * ch), v(size_t(cw) * ch);
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      double su = 0, sv = 0;
      const int n = is444 ? 1 : 2;
      for (int dy = 0; dy < n; ++dy)
        for (int dx = 0; dx < n; ++dx) {
          const size_t k = size_t(j * n + dy) * gW + size_t(i * n + dx);
          su += cb[k];
          sv += cr[k];
        }
      u[size_t(j) * cw + i] = su / (n * n);
      v[size_t(j) * cw + i] = sv / (n * n);
    }
  std::string out = "YUV4MPEG2 W" + std::to_string(gW) + " H" + std::to_string(gH) + " F30:1 Ip A1:1 C" +
                    (is444 ? "444" : "420") + (bits > 8 ? "p10" : "") + (bits > 8 ? " XYSCSS=" : "") +
                    (bits > 8 ? (is444 ? "444P10" : "420P10") : "") + "\nFRAME\n";
  const int maxv = (1 << bits) - 1;
  for (const std::vector<double>* plane : {&y, &u, &v})
    for (double s : *plane) {
      const int q = std::min(maxv, std::max(0, int(std::floor(s * scale + 0.5))));
      out.push_back(char(q & 0xFF));
      if (bits > 8) out.push_back(char(q >> 8));
    }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(out.data(), 1, out.size(), f);
  return fclose(f) == 0;
}

// The first frame of an IVF file (32-byte file header, 12-byte frame header).
std::vector<uint8_t> IvfFirstFrame(const std::string& ivf) {
  if (ivf.size() < 44) return {};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(ivf.data());
  const size_t size = size_t(p[32]) | size_t(p[33]) << 8 | size_t(p[34]) << 16 | size_t(p[35]) << 24;
  if (44 + size > ivf.size()) return {};
  return std::vector<uint8_t>(p + 44, p + 44 + size);
}

void NoFree(const uint8_t*, void*) {}

// One frame through dav1d: true with the picture (the caller unrefs it).
bool Dav1dDecode(Dav1dContext* c, const std::vector<uint8_t>& tu, Dav1dPicture* pic) {
  Dav1dData data = {};
  if (dav1d_data_wrap(&data, tu.data(), tu.size(), NoFree, nullptr) < 0) return false;
  *pic = Dav1dPicture{};
  while (data.sz > 0) {
    const int r = dav1d_send_data(c, &data);
    if (r < 0 && r != DAV1D_ERR(EAGAIN)) {
      dav1d_data_unref(&data);
      return false;
    }
    const int g = dav1d_get_picture(c, pic);
    if (g == 0) {
      dav1d_data_unref(&data);
      return true;
    }
    if (g != DAV1D_ERR(EAGAIN)) {
      dav1d_data_unref(&data);
      return false;
    }
  }
  return dav1d_get_picture(c, pic) == 0;
}

// A dav1d decoder: one thread, frame delay 1, no grain, the given filters.
Dav1dContext* OpenDav1d(int filters) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 1;
  settings.max_frame_delay = 1;
  settings.apply_grain = 0;
  settings.inloop_filters = Dav1dInloopFilterType(filters);
  Dav1dContext* ctx = nullptr;
  return dav1d_open(&ctx, &settings) < 0 ? nullptr : ctx;
}

int Sample(const Dav1dPicture& ref, int p, int x, int y) {
  const uint8_t* row = static_cast<const uint8_t*>(ref.data[p]) + y * ref.stride[p ? 1 : 0];
  return ref.p.bpc > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
}

// Every sample of our picture equals dav1d's.
bool SamePlanes(const Av1Picture& ours, const Dav1dPicture& ref, std::string* why) {
  if (int(ours.width) != ref.p.w || int(ours.height) != ref.p.h || ours.bitDepth != ref.p.bpc) {
    *why = "picture " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + " " +
           std::to_string(ours.bitDepth) + "-bit instead of " + std::to_string(ref.p.w) + "x" +
           std::to_string(ref.p.h) + " " + std::to_string(ref.p.bpc) + "-bit";
    return false;
  }
  const int planes = ours.monochrome ? 1 : 3;
  for (int p = 0; p < planes; ++p) {
    const int w = ours.planeWidth[p], h = ours.planeHeight[p];
    const uint16_t* got = reinterpret_cast<const uint16_t*>(ours.planes[p].Data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = Sample(ref, p, x, y);
        const int g = got[size_t(y) * size_t(ours.planeStride[p]) + size_t(x)];
        if (v != g) {
          *why = "plane " + std::to_string(p) + " x " + std::to_string(x) + " y " + std::to_string(y) + ": " +
                 std::to_string(g) + " instead of " + std::to_string(v);
          return false;
        }
      }
  }
  return true;
}

// Every sample of a dav1d picture, plane after plane.
std::vector<int> AllSamples(const Dav1dPicture& a) {
  std::vector<int> out;
  const int planes = a.p.layout == DAV1D_PIXEL_LAYOUT_I400 ? 1 : 3;
  for (int p = 0; p < planes; ++p) {
    const int sx = p && a.p.layout != DAV1D_PIXEL_LAYOUT_I444, sy = p && a.p.layout == DAV1D_PIXEL_LAYOUT_I420;
    const int w = (a.p.w + sx) >> sx, h = (a.p.h + sy) >> sy;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.push_back(Sample(a, p, x, y));
  }
  return out;
}

struct Frame {
  const char* name;
  const char* what;
  std::vector<uint8_t> tu;
  bool checkRestoration;
};

// Encodes the RGB picture and writes its first frame into tu.
bool Encode(const std::string& dir, const std::string& name, const std::string& rgb, bool is444, int bits,
            const std::string& args, std::vector<uint8_t>* tu) {
  const std::string y4m = dir + "/" + name + ".y4m", ivf = dir + "/" + name + ".ivf";
  if (!WriteY4m(y4m, rgb, is444, bits)) {
    fprintf(stderr, "%s: no picture to encode\n", name.c_str());
    return false;
  }
  const std::string log =
      benchsupport::Shell(std::string(kEncoder) + " " + args + " -o " + ivf + " " + y4m + " 2>&1 && echo exit=0");
  if (log.find("exit=0") == std::string::npos) {
    fprintf(stderr, "aomenc failed:\n%s\n", log.c_str());
    return false;
  }
  *tu = IvfFirstFrame(benchsupport::ReadAll(ivf));
  return !tu->empty();
}

// The stages in order: each adds one filter to the one before.
struct Stage {
  const char* name;
  int mask;  // dav1d's inloop_filters bits, equal to ours
};
const Stage kStages[] = {
    {"recon", DAV1D_INLOOPFILTER_NONE},
    {"+deblock", DAV1D_INLOOPFILTER_DEBLOCK},
    {"+cdef", DAV1D_INLOOPFILTER_DEBLOCK | DAV1D_INLOOPFILTER_CDEF},
    {"+lr (all)", DAV1D_INLOOPFILTER_ALL},
};
constexpr int kStageCount = 4;
const char* const kShareNames[kStageCount] = {"recon", "deblock", "cdef", "lr"};
static_assert(int(DAV1D_INLOOPFILTER_DEBLOCK) == int(kAv1StageDeblock) &&
                  int(DAV1D_INLOOPFILTER_CDEF) == int(kAv1StageCdef) &&
                  int(DAV1D_INLOOPFILTER_RESTORATION) == int(kAv1StageRestoration),
              "dav1d's filter bits match our stage mask");

void SetOurStages(int mask) {
#ifdef VELMO_TEST_HOOKS
  Av1TestSetPostFilterStages(uint32_t(mask));
#else
  (void)mask;
#endif
}

#ifdef VELMO_TEST_HOOKS
constexpr bool kOurStages = true;
#else
constexpr bool kOurStages = false;  // ours runs whole frames only
#endif

int RunFrame(const Frame& frame, int pairs, int reps) {
  printf("%s: %s, %zu bytes\n", frame.name, frame.what, frame.tu.size());
  double ours[kStageCount] = {}, ref[kStageCount] = {};
  bool measuredOurs[kStageCount] = {};
  std::vector<int> noRestoration;
  int rc = 0;
  for (int st = 0; st < kStageCount && rc == 0; ++st) {
    const Stage& stage = kStages[st];
    const bool whole = stage.mask == DAV1D_INLOOPFILTER_ALL;
    Dav1dContext* ctx = OpenDav1d(stage.mask);
    if (!ctx) {
      fprintf(stderr, "dav1d_open failed\n");
      return 1;
    }
    Dav1dPicture refPic;
    if (!Dav1dDecode(ctx, frame.tu, &refPic)) {
      fprintf(stderr, "%s %s: dav1d failed\n", frame.name, stage.name);
      dav1d_close(&ctx);
      return 1;
    }
    const bool runOurs = whole || kOurStages;
    if (runOurs) {
      SetOurStages(stage.mask);
      Av1Picture pic;
      std::string why;
      if (!Av1Decode(frame.tu.data(), int32_t(frame.tu.size()), pic, nullptr, 0)) {
        fprintf(stderr, "%s %s: Av1Decode failed\n", frame.name, stage.name);
        rc = 1;
      } else if (!SamePlanes(pic, refPic, &why)) {
        fprintf(stderr, "%s %s: PLANES DIFFER from dav1d's: %s\n", frame.name, stage.name, why.c_str());
        rc = 1;
      }
    }
    if (rc == 0 && frame.checkRestoration) {
      // Loop restoration must change this frame, else it measures nothing.
      if (stage.mask == (DAV1D_INLOOPFILTER_DEBLOCK | DAV1D_INLOOPFILTER_CDEF)) {
        noRestoration = AllSamples(refPic);
      } else if (whole) {
        const std::vector<int> all = AllSamples(refPic);
        size_t changed = 0;
        for (size_t i = 0; i < all.size() && i < noRestoration.size(); ++i) changed += all[i] != noRestoration[i];
        if (changed)
          printf("  loop restoration in use: dav1d's output without it differs in %zu samples\n", changed);
        else
          printf("  NOTE: dav1d's output is the same without loop restoration: this frame does not use it\n");
      }
    }
    dav1d_picture_unref(&refPic);
    if (rc) {
      dav1d_close(&ctx);
      break;
    }
    bool ok = true;
    auto runRef = [&] {
      Dav1dPicture pic;
      ok = Dav1dDecode(ctx, frame.tu, &pic) && ok;
      dav1d_picture_unref(&pic);
    };
    if (runOurs) {
      const benchsupport::PairTimes t = benchsupport::TimePairs(
          pairs, reps,
          [&] {
            Av1Picture pic;
            ok = Av1Decode(frame.tu.data(), int32_t(frame.tu.size()), pic, nullptr, 0) && ok;
          },
          runRef);
      ours[st] = t.ours.median;
      ref[st] = t.ref.median;
      measuredOurs[st] = true;
      printf("  %-9s ours %8.2f ms  dav1d %7.2f ms  speed (dav1d/ours) median %.3f (min %.3f, max %.3f)%s\n",
             stage.name, t.ours.median * 1e3, t.ref.median * 1e3, t.ratio.median, t.ratio.min, t.ratio.max,
             whole ? "  <- whole frame" : "");
    } else {
      const benchsupport::PairTimes t = benchsupport::TimePairs(pairs, reps, [] {}, runRef);
      ref[st] = t.ref.median;
      printf("  %-9s ours (no stage mask in this build)  dav1d %7.2f ms\n", stage.name, t.ref.median * 1e3);
    }
    dav1d_close(&ctx);
    if (!ok) {
      fprintf(stderr, "%s %s: a timed decode failed\n", frame.name, stage.name);
      rc = 1;
    }
  }
  SetOurStages(kAv1StageAll);
  if (rc) return rc;
  // Each stage's share of the whole-frame time: the stage's time less the
  // one before it (recon: its own time), over the time with every filter.
  auto shares = [&](const char* who, const double* t, const bool* have) {
    printf("  shares %-6s", who);
    for (int st = 0; st < kStageCount; ++st) {
      if (have && !have[st]) {
        printf("  %s -", kShareNames[st]);
        continue;
      }
      const double d = st ? t[st] - t[st - 1] : t[st];
      printf("  %s %5.1f%%", kShareNames[st], 100.0 * d / t[kStageCount - 1]);
    }
    printf("\n");
  };
  shares("ours", ours, measuredOurs);
  shares("dav1d", ref, nullptr);
  return 0;
}

#ifdef VELMO_TEST_HOOKS
// The multi-tile frame with and without a worker pool (decode and RGBA).
int RunPool(const std::string& dir, int pairs, int reps, bool quick) {
  const int w = quick ? 640 : 3840, h = quick ? 360 : 2160;
  const std::string rgbPath = dir + "/photo-pool.rgb";
  benchsupport::Shell("convert '" + std::string(kPhoto) + "' -resize " + std::to_string(w) + "x" + std::to_string(h) +
                      "! -depth 8 rgb:" + rgbPath);
  const int savedW = gW, savedH = gH;
  gW = w;
  gH = h;
  std::vector<uint8_t> tu;
  const bool encoded = Encode(dir, "pool", benchsupport::ReadAll(rgbPath), false, 8,
                              "--cpu-used=6 --tile-columns=2 --tile-rows=1 --enable-restoration=0", &tu);
  gW = savedW;
  gH = savedH;
  if (!encoded) return 1;
  VWorkerPool pool;
  auto decode = [&](VWorkerPool* p, Av1Picture* pic, VBytes* rgba) {
    Av1TestSetWorkerPool(p);
    const bool ok = Av1Decode(tu.data(), int32_t(tu.size()), *pic, nullptr, 0) &&
                    Av1ConvertToRgba(*pic, *rgba, -1, -1, p);
    Av1TestSetWorkerPool(nullptr);
    return ok;
  };
  Av1Picture inlinePic, pooledPic;
  VBytes inlineRgba, pooledRgba;
  if (!decode(nullptr, &inlinePic, &inlineRgba) || !decode(&pool, &pooledPic, &pooledRgba)) {
    fprintf(stderr, "pool: Av1Decode or Av1ConvertToRgba failed\n");
    return 1;
  }
  for (int p = 0; p < 3; ++p)
    if (!(inlinePic.planes[p] == pooledPic.planes[p])) {
      fprintf(stderr, "pool: PLANE %d DIFFERS between the pooled and the inline decode\n", p);
      return 1;
    }
  if (!(inlineRgba == pooledRgba)) {
    fprintf(stderr, "pool: RGBA DIFFERS between the pooled and the inline conversion\n");
    return 1;
  }
  bool ok = true;
  const int32_t before = pool.generation;
  const benchsupport::PairTimes t = benchsupport::TimePairs(
      pairs, reps,
      [&] {
        Av1Picture pic;
        VBytes rgba;
        ok = decode(&pool, &pic, &rgba) && ok;
      },
      [&] {
        Av1Picture pic;
        VBytes rgba;
        ok = decode(nullptr, &pic, &rgba) && ok;
      });
  if (!ok) {
    fprintf(stderr, "pool: a timed decode failed\n");
    return 1;
  }
  printf("pool: %dx%d photo, 4x2 tiles, %zu bytes; %d workers + caller, %d jobs per decode\n", w, h, tu.size(),
         pool.threadCount, (pool.generation - before) / (pairs * reps));
  printf("  decode + RGBA  pool %8.2f ms  inline %8.2f ms  speed-up (inline/pool) median %.3f (min %.3f, max %.3f)\n",
         t.ours.median * 1e3, t.ref.median * 1e3, t.ratio.median, t.ratio.min, t.ratio.max);
  return 0;
}
#endif

bool HasTool(const char* cmd) { return benchsupport::Shell(std::string(cmd) + " >/dev/null 2>&1 && echo yes") == "yes\n"; }

}  // namespace

int main(int argc, char** argv) {
  int pairs = 9, reps = 5;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pairs") && i + 1 < argc) pairs = std::max(1, atoi(argv[++i]));
    else if (strstr(argv[i], "--benchmark_min_time") || strstr(argv[i], "--benchmark_dry_run")) quick = true;
  }
  if (quick) {
    // The smoke run: small frames, one decode of each per stage.
    gW = 320;
    gH = 180;
    pairs = 1;
    reps = 1;
  }
  if (access(kPhoto, R_OK) != 0) {
    printf("skipped: %s missing (lomiri-wallpapers-20.04)\n", kPhoto);
    return 0;
  }
  if (!HasTool("command -v aomenc") || !HasTool("command -v convert") ||
      !HasTool("/usr/bin/python3 -c 'import PIL'")) {
    printf("skipped: aomenc, ImageMagick's convert or python3-pil missing\n");
    return 0;
  }
  TempDir dir;
  if (dir.path.empty()) return 1;
  const std::string photoRgb = dir.path + "/photo.rgb";
  benchsupport::Shell("convert '" + std::string(kPhoto) + "' -resize " + std::to_string(gW) + "x" +
                      std::to_string(gH) + "! -depth 8 rgb:" + photoRgb);
  const std::string textRgb = dir.path + "/text.rgb";
  const std::string script =
      "from PIL import Image, ImageDraw, ImageFont\n"
      "im = Image.new('RGB', (" + std::to_string(gW) + ", " + std::to_string(gH) + "), (250, 250, 246))\n"
      "d = ImageDraw.Draw(im)\n"
      "f = ImageFont.truetype('/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf', 15)\n"
      "words = 'struct frame header tile group symbol decoder residual transform prediction'.split()\n"
      "for row in range(58):\n"
      "    line = ' '.join(words[(row * 3 + k) % len(words)] for k in range(24))\n"
      "    d.text((12, 8 + row * 18), '%4d  ' % (row + 1) + line, fill=(20, 24, 32) if row % 7 else (30, 90, 160), font=f)\n"
      "open('" + textRgb + "', 'wb').write(im.tobytes())\n";
  const std::string py = dir.path + "/text.py";
  FILE* f = fopen(py.c_str(), "wb");
  if (!f) return 1;
  fputs(script.c_str(), f);
  fclose(f);
  benchsupport::Shell("/usr/bin/python3 " + py);
  const std::string photo = benchsupport::ReadAll(photoRgb), text = benchsupport::ReadAll(textRgb);
  const std::string size = std::to_string(gW) + "x" + std::to_string(gH);
  Frame frames[] = {
      {"photo6", "photo 4:2:0 8-bit --cpu-used=6", {}, false},
      {"photo3lr", "photo 4:2:0 8-bit --cpu-used=3 --enable-restoration=1", {}, true},
      {"photo10", "photo 4:2:0 10-bit --cpu-used=6", {}, false},
      {"text", "text screenshot 4:4:4 8-bit --cpu-used=6 --tune-content=screen", {}, false},
  };
  if (!Encode(dir.path, "photo6", photo, false, 8, "--cpu-used=6", &frames[0].tu) ||
      !Encode(dir.path, "photo3lr", photo, false, 8, "--cpu-used=3 --enable-restoration=1", &frames[1].tu) ||
      !Encode(dir.path, "photo10", photo, false, 10, "--cpu-used=6 --bit-depth=10 --input-bit-depth=10",
              &frames[2].tu) ||
      !Encode(dir.path, "text", text, true, 8, "--cpu-used=6 --profile=1 --tune-content=screen", &frames[3].tu))
    return 1;
  printf("%s frames, %d pairs of %d decodes per stage, stage mask for ours: %s\n", size.c_str(), pairs, reps,
         kOurStages ? "yes" : "no (whole frames only)");
  int rc = 0;
  for (const Frame& frame : frames) rc |= RunFrame(frame, pairs, reps);
#ifdef VELMO_TEST_HOOKS
  rc |= RunPool(dir.path, pairs, reps, quick);
#endif
  return rc;
}
