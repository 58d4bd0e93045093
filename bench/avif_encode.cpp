// AVIF encoding against libavif and libaom in one run, on the 1920x1080
// mock desktop (screenshot-like) and a photo-like picture (gradients and
// noise):
//   - lossless, the snapshot path: AvifEncodeRgba against libavif with aom
//     at speed 10, lossless (4:4:4, identity matrix, quantizer 0), one
//     thread (what `avifenc -j 1 -l -s 10` does);
//   - lossy at qualities 50, 85 and 95: AvifEncode against libaom alone in
//     AOM_USAGE_ALL_INTRA, cpu-used 9, end-usage q, one thread, cq-level =
//     our base_q_idx / 4 (37, 15 and 5), 4:2:0 below quality 90 (profile 0)
//     and 4:4:4 from there (profile 1), as `aomenc --allintra --cpu-used=9`.
// The references are timed without their input conversion (their YUV
// pictures are made once, from the same integer BT.601 full-range formulas
// our encoder uses); ours includes it and the AVIF boxes. Before timing,
// the lossless files of both must decode to the input exactly (ours through
// AvifDecode, libavif's through libavif). Then alternating pairs (7 by
// default, --pairs N) of 3 encodes each; the report is the median of
// t_ref / t_ours with its min and max (above 1: ours is faster), the bytes
// and, for lossy files, the PSNR over R, G, B against the source (the
// reference's picture decoded by libaom and converted by libavif). No goal
// for bytes or PSNR: every coding decision of ours is fixed. Run pinned:
//   taskset -c 3 build/native/bench_avif_encode [desktop|photo] [lossless|lossy]
// A short run (--benchmark_min_time=..., --benchmark_dry_run) encodes
// 320x180 pictures once each.
// velmo-bench-libs: avif aom
#include <aom/aom_decoder.h>
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <aom/aomdx.h>
#include <avif/avif.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "AVIF/VAvifDecode.h"
#include "AVIF/VAvifWriter.h"
#include "BenchSupport.h"

using namespace velmo;

namespace {

int gW = benchsupport::kPictureW, gH = benchsupport::kPictureH;
int gPairs = 7, gReps = 3;

// A top-left gW x gH crop of a full-size picture.
std::vector<uint8_t> Crop(const std::vector<uint8_t>& full) {
  std::vector<uint8_t> out(size_t(gW) * gH * 4);
  for (int y = 0; y < gH; ++y)
    memcpy(&out[size_t(y) * gW * 4], &full[size_t(y) * benchsupport::kPictureW * 4], size_t(gW) * 4);
  return out;
}

double Psnr(const std::vector<uint8_t>& a, const uint8_t* b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((i & 3) == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  const double n = double(a.size()) * 3 / 4;
  return se == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * n / se);
}

// ---- lossless: libavif with aom --------------------------------------------

struct AvifReference {
  avifImage* image = nullptr;

  bool Init(const std::vector<uint8_t>& rgba) {
    image = avifImageCreate(uint32_t(gW), uint32_t(gH), 8, AVIF_PIXEL_FORMAT_YUV444);
    if (!image) return false;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->yuvRange = AVIF_RANGE_FULL;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = const_cast<uint8_t*>(rgba.data());
    rgb.rowBytes = uint32_t(gW) * 4;
    // An opaque picture: no alpha plane, as avifenc leaves it out.
    rgb.ignoreAlpha = AVIF_TRUE;
    return avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK;
  }
  // An encoder writes one file: each encode sets one up, as avifenc does.
  bool Encode(std::vector<uint8_t>& file) {
    avifEncoder* encoder = avifEncoderCreate();
    if (!encoder) return false;
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = 1;
    encoder->speed = 10;
    encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    avifRWData out = AVIF_DATA_EMPTY;
    const bool ok = avifEncoderWrite(encoder, image, &out) == AVIF_RESULT_OK;
    if (ok) file.assign(out.data, out.data + out.size);
    avifRWDataFree(&out);
    avifEncoderDestroy(encoder);
    return ok;
  }
  ~AvifReference() {
    if (image) avifImageDestroy(image);
  }
};

// libavif's own decode of a file to RGBA8.
bool AvifLibDecode(const std::vector<uint8_t>& file, std::vector<uint8_t>& rgba) {
  avifDecoder* decoder = avifDecoderCreate();
  avifImage* image = avifImageCreateEmpty();
  bool ok = decoder && image && avifDecoderReadMemory(decoder, image, file.data(), file.size()) == AVIF_RESULT_OK &&
            int(image->width) == gW && int(image->height) == gH;
  if (ok) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgba.assign(size_t(gW) * gH * 4, 0);
    rgb.pixels = rgba.data();
    rgb.rowBytes = uint32_t(gW) * 4;
    ok = avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK;
  }
  if (image) avifImageDestroy(image);
  if (decoder) avifDecoderDestroy(decoder);
  return ok;
}

// ---- lossy: libaom all-intra ------------------------------------------------

// Our quality mapping, for the reference's cq-level.
int BaseQIdx(int q) {
  int v = q >= 85 ? 400 - 4 * q : q >= 50 ? 60 + (7650 - 90 * q) / 35 : 150 + (4100 - 82 * q) / 49;
  return std::min(236, std::max(4, v));
}

// BT.601 full range in integers, as our encoder converts (4:2:0: the 2x2
// average of the offset chroma values).
void RgbToYuv(const std::vector<uint8_t>& rgba, bool is444, aom_image_t* img) {
  auto cb = [&](int i) {
    const int r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
    const int v = ((128 * b - 85 * g - 43 * r + 128) >> 8);
    return v > 127 ? 255 : v + 128;
  };
  auto cr = [&](int i) {
    const int r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
    const int v = ((128 * r - 107 * g - 21 * b + 128) >> 8);
    return v > 127 ? 255 : v + 128;
  };
  for (int y = 0; y < gH; ++y)
    for (int x = 0; x < gW; ++x) {
      const int i = y * gW + x;
      img->planes[0][y * img->stride[0] + x] =
          uint8_t((77 * rgba[4 * i] + 150 * rgba[4 * i + 1] + 29 * rgba[4 * i + 2] + 128) >> 8);
    }
  const int cw = is444 ? gW : (gW + 1) / 2, ch = is444 ? gH : (gH + 1) / 2;
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      int u, v;
      if (is444) {
        u = cb(j * gW + i);
        v = cr(j * gW + i);
      } else {
        const int x0 = 2 * i, x1 = std::min(2 * i + 1, gW - 1), y0 = 2 * j, y1 = std::min(2 * j + 1, gH - 1);
        u = (cb(y0 * gW + x0) + cb(y0 * gW + x1) + cb(y1 * gW + x0) + cb(y1 * gW + x1) + 2) >> 2;
        v = (cr(y0 * gW + x0) + cr(y0 * gW + x1) + cr(y1 * gW + x0) + cr(y1 * gW + x1) + 2) >> 2;
      }
      img->planes[1][j * img->stride[1] + i] = uint8_t(u);
      img->planes[2][j * img->stride[2] + i] = uint8_t(v);
    }
}

struct AomReference {
  aom_image_t img = {};
  bool haveImg = false;
  aom_codec_enc_cfg_t cfg = {};
  int cq = 0;

  bool Init(const std::vector<uint8_t>& rgba, int quality) {
    const bool is444 = quality >= 90;
    if (!aom_img_alloc(&img, is444 ? AOM_IMG_FMT_I444 : AOM_IMG_FMT_I420, unsigned(gW), unsigned(gH), 16))
      return false;
    haveImg = true;
    img.range = AOM_CR_FULL_RANGE;
    img.mc = AOM_CICP_MC_BT_601;
    img.cp = AOM_CICP_CP_BT_709;
    img.tc = AOM_CICP_TC_SRGB;
    RgbToYuv(rgba, is444, &img);
    if (aom_codec_enc_config_default(aom_codec_av1_cx(), &cfg, AOM_USAGE_ALL_INTRA) != AOM_CODEC_OK) return false;
    cfg.g_w = unsigned(gW);
    cfg.g_h = unsigned(gH);
    cfg.g_threads = 1;
    cfg.g_profile = is444 ? 1 : 0;
    cfg.g_limit = 1;
    cfg.rc_end_usage = AOM_Q;
    cq = BaseQIdx(quality) / 4;
    return true;
  }
  // One still frame: the OBUs of the temporal unit.
  bool Encode(std::vector<uint8_t>& obus) {
    aom_codec_ctx_t ctx;
    if (aom_codec_enc_init(&ctx, aom_codec_av1_cx(), &cfg, 0) != AOM_CODEC_OK) return false;
    bool ok = aom_codec_control(&ctx, AOME_SET_CPUUSED, 9) == AOM_CODEC_OK &&
              aom_codec_control(&ctx, AOME_SET_CQ_LEVEL, unsigned(cq)) == AOM_CODEC_OK &&
              aom_codec_control(&ctx, AV1E_SET_COLOR_RANGE, 1) == AOM_CODEC_OK;
    obus.clear();
    for (int pass = 0; ok && pass < 2; ++pass) {
      ok = aom_codec_encode(&ctx, pass ? nullptr : &img, 0, 1, 0) == AOM_CODEC_OK;
      aom_codec_iter_t it = nullptr;
      while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&ctx, &it)) {
        if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
        const uint8_t* p = static_cast<const uint8_t*>(pkt->data.frame.buf);
        obus.insert(obus.end(), p, p + pkt->data.frame.sz);
      }
    }
    aom_codec_destroy(&ctx);
    return ok && !obus.empty();
  }
  ~AomReference() {
    if (haveImg) aom_img_free(&img);
  }
};

// libaom's decode of the reference OBUs, converted to RGBA8 by libavif with
// the BT.601 full-range matrix.
bool AomDecodeToRgba(const std::vector<uint8_t>& obus, std::vector<uint8_t>& rgba) {
  aom_codec_ctx_t ctx;
  if (aom_codec_dec_init(&ctx, aom_codec_av1_dx(), nullptr, 0) != AOM_CODEC_OK) return false;
  bool ok = aom_codec_decode(&ctx, obus.data(), obus.size(), nullptr) == AOM_CODEC_OK;
  aom_codec_iter_t it = nullptr;
  aom_image_t* d = ok ? aom_codec_get_frame(&ctx, &it) : nullptr;
  ok = d && int(d->d_w) == gW && int(d->d_h) == gH && d->bit_depth == 8;
  if (ok) {
    const bool is444 = d->fmt == AOM_IMG_FMT_I444;
    avifImage* image = avifImageCreate(uint32_t(gW), uint32_t(gH), 8, is444 ? AVIF_PIXEL_FORMAT_YUV444
                                                                            : AVIF_PIXEL_FORMAT_YUV420);
    ok = image && avifImageAllocatePlanes(image, AVIF_PLANES_YUV) == AVIF_RESULT_OK;
    if (ok) {
      image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
      image->yuvRange = AVIF_RANGE_FULL;
      for (int p = 0; p < 3; ++p) {
        const int w = p && !is444 ? (gW + 1) / 2 : gW, h = p && !is444 ? (gH + 1) / 2 : gH;
        for (int y = 0; y < h; ++y)
          memcpy(image->yuvPlanes[p] + size_t(y) * image->yuvRowBytes[p], d->planes[p] + size_t(y) * d->stride[p],
                 size_t(w));
      }
      avifRGBImage rgb;
      avifRGBImageSetDefaults(&rgb, image);
      rgb.format = AVIF_RGB_FORMAT_RGBA;
      rgb.depth = 8;
      rgba.assign(size_t(gW) * gH * 4, 0);
      rgb.pixels = rgba.data();
      rgb.rowBytes = uint32_t(gW) * 4;
      ok = avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK;
    }
    if (image) avifImageDestroy(image);
  }
  aom_codec_destroy(&ctx);
  return ok;
}

bool OursDecode(const VBytes& file, std::vector<uint8_t>& rgba) {
  VBytes px;
  int w = 0, h = 0;
  if (!AvifDecodeBytes(file, px, w, h) || w != gW || h != gH) return false;
  rgba.assign(px.Data(), px.Data() + px.Size());
  return true;
}

int MeasureLossless(const char* name, const std::vector<uint8_t>& rgba) {
  VBytes ours;
  std::vector<uint8_t> ref, a, b;
  AvifReference reference;
  if (!AvifEncodeRgba(rgba.data(), gW, gH, &ours) || !reference.Init(rgba) || !reference.Encode(ref) ||
      !OursDecode(ours, a) || !AvifLibDecode(ref, b)) {
    printf("%-8s lossless: encode or decode failed\n", name);
    return 1;
  }
  if (a != rgba || b != rgba) {
    printf("%-8s lossless: %s file does not decode to the input: not timed\n", name, a != rgba ? "our" : "libavif's");
    return 1;
  }
  bool ok = true;
  const benchsupport::PairTimes t = benchsupport::TimePairs(
      gPairs, gReps,
      [&] {
        VBytes out;
        ok = AvifEncodeRgba(rgba.data(), gW, gH, &out) && ok;
      },
      [&] { ok = reference.Encode(ref) && ok; });
  printf("%-8s lossless   ours %8u bytes %8.2f ms  libavif+aom s10 %8zu bytes %8.2f ms  "
         "t_ref/t_ours median %.2f (min %.2f, max %.2f)\n",
         name, ours.Size(), t.ours.median * 1e3, ref.size(), t.ref.median * 1e3, t.ratio.median, t.ratio.min,
         t.ratio.max);
  return ok ? 0 : 1;
}

int MeasureLossy(const char* name, const std::vector<uint8_t>& rgba, int quality) {
  VBytes ours;
  std::vector<uint8_t> ref, a, b;
  AomReference reference;
  if (!AvifEncode(rgba.data(), gW, gH, quality, &ours) || !reference.Init(rgba, quality) || !reference.Encode(ref) ||
      !OursDecode(ours, a) || !AomDecodeToRgba(ref, b)) {
    printf("%-8s q%d: encode or decode failed\n", name, quality);
    return 1;
  }
  bool ok = true;
  const benchsupport::PairTimes t = benchsupport::TimePairs(
      gPairs, gReps,
      [&] {
        VBytes out;
        ok = AvifEncode(rgba.data(), gW, gH, quality, &out) && ok;
      },
      [&] { ok = reference.Encode(ref) && ok; });
  printf("%-8s q%-3d %s ours %8u bytes %8.2f ms %5.2f dB  libaom cq %2d %8zu bytes %8.2f ms %5.2f dB  "
         "t_ref/t_ours median %.2f (min %.2f, max %.2f)\n",
         name, quality, quality >= 90 ? "444" : "420", ours.Size(), t.ours.median * 1e3, Psnr(rgba, a.data()),
         reference.cq, ref.size(), t.ref.median * 1e3, Psnr(rgba, b.data()), t.ratio.median, t.ratio.min,
         t.ratio.max);
  return ok ? 0 : 1;
}

}  // namespace

// Arguments name the one input ("desktop" or "photo") and the one mode
// ("lossless" or "lossy") to run; --pairs N sets the number of pairs.
int main(int argc, char** argv) {
  const char* only = nullptr;
  const char* kind = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pairs") && i + 1 < argc) {
      gPairs = std::max(1, atoi(argv[++i]));
    } else if (strstr(argv[i], "--benchmark_min_time") || strstr(argv[i], "--benchmark_dry_run")) {
      gW = 320;
      gH = 180;
      gPairs = gReps = 1;
    } else if (!only) {
      only = argv[i];
    } else {
      kind = argv[i];
    }
  }
  const bool runLossless = !kind || !strcmp(kind, "lossless"), runLossy = !kind || !strcmp(kind, "lossy");
  int rc = 0;
  struct Input {
    const char* name;
    std::vector<uint8_t> (*make)();
  } inputs[] = {
      {"desktop", [] { return benchsupport::MockDesktopRgba(700, 400, "screenshot"); }},
      {"photo", [] { return benchsupport::PhotoLikeRgba(); }},
  };
  for (const Input& in : inputs) {
    if (only && strcmp(only, in.name)) continue;
    const std::vector<uint8_t> rgba = Crop(in.make());
    if (runLossless) rc |= MeasureLossless(in.name, rgba);
    if (runLossy)
      for (int q : {50, 85, 95}) rc |= MeasureLossy(in.name, rgba, q);
  }
  return rc;
}
