// AV1 still-frame decoding against libdav1d in one run: Av1Decode against
// dav1d with one thread, a frame delay of 1, no film grain and no in-loop
// filters (our decoder at its reconstruction stage, which test builds
// select through the post-filter stage mask; the filters are compared when
// they are built). Frames, encoded here by aomenc with --limit=1
// --end-usage=q --cq-level=32 --cpu-used=6 --threads=1:
//   - photo: Kleiber_by_Lukas_Baubkus.jpg of lomiri-wallpapers-20.04,
//     resized to 1920x1080 by ImageMagick, 4:2:0;
//   - text: a 1920x1080 screenshot of DejaVu Sans Mono text drawn with
//     python3-pil, 4:4:4 (--profile=1 --tune-content=screen).
// Before timing, every sample of every plane must equal dav1d's. Then 9
// alternating pairs of 5 decodes each; the report is the median of
// t_ref / t_ours with its min and max (above 1: ours is faster). Run pinned:
//   taskset -c 3 build/native/bench_av1_decode
// velmo-bench-libs: dav1d
#include <dav1d/dav1d.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "AVIF/VAv1Decoder.h"
#include "AVIF/VAv1PostFilter.h"
#include "BenchSupport.h"

using namespace velmo;

namespace {

constexpr int kW = 1920, kH = 1080;
const char kPhoto[] = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";
const char kEncoder[] =
    "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cq-level=32 --cpu-used=6 --threads=1";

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
// chroma averaged over 2x2 for 4:2:0).
bool WriteY4m(const std::string& path, const std::string& rgb, bool is444) {
  if (rgb.size() != size_t(kW) * kH * 3) return false;
  std::vector<uint8_t> y(size_t(kW) * kH);
  std::vector<double> cb(y.size()), cr(y.size());
  for (size_t i = 0; i < y.size(); ++i) {
    const double r = uint8_t(rgb[i * 3]), g = uint8_t(rgb[i * 3 + 1]), b = uint8_t(rgb[i * 3 + 2]);
    y[i] = uint8_t(16.5 + 0.257 * r + 0.504 * g + 0.098 * b);
    cb[i] = 128 - 0.148 * r - 0.291 * g + 0.439 * b;
    cr[i] = 128 + 0.439 * r - 0.368 * g - 0.071 * b;
  }
  const int cw = is444 ? kW : kW / 2, ch = is444 ? kH : kH / 2;
  std::vector<uint8_t> u(size_t(cw) * ch), v(size_t(cw) * ch);
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      double su = 0, sv = 0;
      const int n = is444 ? 1 : 2;
      for (int dy = 0; dy < n; ++dy)
        for (int dx = 0; dx < n; ++dx) {
          const size_t k = size_t(j * n + dy) * kW + size_t(i * n + dx);
          su += cb[k];
          sv += cr[k];
        }
      u[size_t(j) * cw + i] = uint8_t(su / (n * n) + 0.5);
      v[size_t(j) * cw + i] = uint8_t(sv / (n * n) + 0.5);
    }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C%s\nFRAME\n", kW, kH, is444 ? "444" : "420");
  fwrite(y.data(), 1, y.size(), f);
  fwrite(u.data(), 1, u.size(), f);
  fwrite(v.data(), 1, v.size(), f);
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

// Every sample of our picture equals dav1d's.
bool SamePlanes(const Av1Picture& ours, const Dav1dPicture& ref, std::string* why) {
  const int planes = ours.monochrome ? 1 : 3;
  for (int p = 0; p < planes; ++p) {
    const int w = ours.planeWidth[p], h = ours.planeHeight[p];
    const uint16_t* got = reinterpret_cast<const uint16_t*>(ours.planes[p].Data());
    const uint8_t* want = static_cast<const uint8_t*>(ref.data[p]);
    const ptrdiff_t stride = ref.stride[p ? 1 : 0];
    const bool deep = ref.p.bpc > 8;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = deep ? reinterpret_cast<const uint16_t*>(want + y * stride)[x] : want[y * stride + x];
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

// Encodes the RGB picture and writes its first frame into tu.
bool Encode(const std::string& dir, const std::string& name, const std::string& rgb, bool is444,
            const std::string& args, std::vector<uint8_t>* tu) {
  const std::string y4m = dir + "/" + name + ".y4m", ivf = dir + "/" + name + ".ivf";
  if (!WriteY4m(y4m, rgb, is444)) return false;
  const std::string log =
      benchsupport::Shell(std::string(kEncoder) + " " + args + " -o " + ivf + " " + y4m + " 2>&1 && echo exit=0");
  if (log.find("exit=0") == std::string::npos) {
    fprintf(stderr, "aomenc failed:\n%s\n", log.c_str());
    return false;
  }
  *tu = IvfFirstFrame(benchsupport::ReadAll(ivf));
  return !tu->empty();
}

int RunCase(const char* name, const std::vector<uint8_t>& tu) {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 1;
  settings.max_frame_delay = 1;
  settings.apply_grain = 0;
  settings.inloop_filters = DAV1D_INLOOPFILTER_NONE;
  Dav1dContext* ctx = nullptr;
  if (dav1d_open(&ctx, &settings) < 0) {
    fprintf(stderr, "dav1d_open failed\n");
    return 1;
  }
  Av1Picture ours;
  if (!Av1Decode(tu.data(), int32_t(tu.size()), ours, nullptr, 0)) {
    fprintf(stderr, "%s: Av1Decode failed\n", name);
    dav1d_close(&ctx);
    return 1;
  }
  Dav1dPicture ref;
  if (!Dav1dDecode(ctx, tu, &ref)) {
    fprintf(stderr, "%s: dav1d failed\n", name);
    dav1d_close(&ctx);
    return 1;
  }
  std::string why;
  const bool same = SamePlanes(ours, ref, &why);
  dav1d_picture_unref(&ref);
  if (!same) {
    fprintf(stderr, "%s: planes differ from dav1d's: %s\n", name, why.c_str());
    dav1d_close(&ctx);
    return 1;
  }
  bool ok = true;
  const benchsupport::PairTimes t = benchsupport::TimePairs(
      9, 5,
      [&] {
        Av1Picture pic;
        ok = Av1Decode(tu.data(), int32_t(tu.size()), pic, nullptr, 0) && ok;
      },
      [&] {
        Dav1dPicture pic;
        ok = Dav1dDecode(ctx, tu, &pic) && ok;
        dav1d_picture_unref(&pic);
      });
  dav1d_close(&ctx);
  if (!ok) {
    fprintf(stderr, "%s: a timed decode failed\n", name);
    return 1;
  }
  printf("%-6s %7zu bytes  ours %7.2f ms  dav1d %7.2f ms  ratio (dav1d/ours) median %.3f (min %.3f, max %.3f)\n",
         name, tu.size(), t.ours.median * 1e3, t.ref.median * 1e3, t.ratio.median, t.ratio.min, t.ratio.max);
  return 0;
}

}  // namespace

int main() {
  if (access(kPhoto, R_OK) != 0) {
    fprintf(stderr, "%s missing (lomiri-wallpapers-20.04)\n", kPhoto);
    return 1;
  }
#ifdef VELMO_TEST_HOOKS
  Av1TestSetPostFilterStages(0);
#endif
  TempDir dir;
  if (dir.path.empty()) return 1;
  const std::string photoRgb = dir.path + "/photo.rgb";
  benchsupport::Shell("convert '" + std::string(kPhoto) + "' -resize " + std::to_string(kW) + "x" +
                      std::to_string(kH) + "! -depth 8 rgb:" + photoRgb);
  const std::string textRgb = dir.path + "/text.rgb";
  const std::string script =
      "from PIL import Image, ImageDraw, ImageFont\n"
      "im = Image.new('RGB', (" + std::to_string(kW) + ", " + std::to_string(kH) + "), (250, 250, 246))\n"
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
  std::vector<uint8_t> photo, text;
  if (!Encode(dir.path, "photo", benchsupport::ReadAll(photoRgb), false, "", &photo)) return 1;
  if (!Encode(dir.path, "text", benchsupport::ReadAll(textRgb), true, "--profile=1 --tune-content=screen", &text))
    return 1;
  int rc = RunCase("photo", photo);
  rc |= RunCase("text", text);
  return rc;
}
