// aomenc as the oracle for the AV1 header parsers: streams made with each
// encoder option that changes a header field are parsed, and the fields must
// say what the option asked for; dav1d must decode every stream. Bad input:
// the second frame of a two-frame stream (an inter frame) is refused.
// velmo-test-timeout: 900
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>
#include "AV1/VAv1Decoder.h"
#include "Av1OracleUtil.h"
#include "Av1TestUtil.h"
#include "ImageFixtureUtil.h"

using namespace velmo;
using namespace av1_test;
using image_test::ReadAll;
using namespace av1_oracle;

namespace {

const char kBase[] = "aomenc --passes=1 --limit=1 --ivf --end-usage=q --cq-level=30 --cpu-used=6 --threads=1";

struct Case {
  std::string args;
  const char* input;  // "420", "422", "444" or "one-frame"
  std::function<void(velmo::Av1CodecState*)> check;
};

}  // namespace

TEST(Av1Oracle, HeaderFieldsFollowEncoderOptions) {
  AV1_REQUIRE_TOOLS();
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string in420 = WriteY4m(dir.path, "n420.y4m", 320, 256, "420", 1);
  const std::string in422 = WriteY4m(dir.path, "n422.y4m", 320, 256, "422", 1);
  const std::string in444 = WriteY4m(dir.path, "n444.y4m", 320, 256, "444", 1);
  auto q = [](int n, int expect) {
    return Case{"--min-q=" + std::to_string(n) + " --max-q=" + std::to_string(n), "420",
                [expect](velmo::Av1CodecState* s) { EXPECT_EQ(s->base_q_idx, expect); }};
  };
  const std::vector<Case> cases = {
      {"", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->frame_type, 0);
         EXPECT_EQ(s->show_frame, 1);
         EXPECT_EQ(s->UpscaledWidth, 320);
         EXPECT_EQ(s->FrameHeight, 256);
         EXPECT_EQ(s->seq.BitDepth, 8);
         EXPECT_EQ(s->seq.subsampling_x, 1);
         EXPECT_EQ(s->seq.subsampling_y, 1);
         EXPECT_EQ(s->TileCols, 1);
         EXPECT_EQ(s->use_superres, 0);
         EXPECT_GT(s->base_q_idx, 0);
       }},
      q(10, 40),
      q(61, 244),
      q(62, 249),
      q(63, 255),
      {"--lossless=1", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->base_q_idx, 0);
         EXPECT_EQ(s->CodedLossless, 1);
         EXPECT_EQ(s->TxMode, 0);
       }},
      {"--enable-qm=1 --qm-min=4 --qm-max=4", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->using_qmatrix, 1);
         EXPECT_EQ(s->qm_y, 4);
       }},
      {"--aq-mode=1", "420", [](velmo::Av1CodecState* s) { EXPECT_EQ(s->segmentation_enabled, 1); }},
      {"--allintra --deltaq-mode=2 --delta-lf-mode=1", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->delta_q_present, 1);
         EXPECT_EQ(s->delta_lf_present, 1);
       }},
      {"--cpu-used=4 --enable-restoration=1", "420", [](velmo::Av1CodecState* s) { EXPECT_EQ(s->UsesLr, 1); }},
      {"--superres-mode=1 --superres-kf-denominator=12", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->use_superres, 1);
         EXPECT_EQ(s->SuperresDenom, 12);
         EXPECT_EQ(s->UpscaledWidth, 320);
         EXPECT_EQ(s->FrameWidth, (320 * 8 + 6) / 12);
       }},
      {"--tile-width=1,3,1 --tile-height=2,2", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->TileCols, 3);
         EXPECT_EQ(s->TileRows, 2);
         EXPECT_EQ(s->MiColStarts[1], 16);
         EXPECT_EQ(s->MiColStarts[2], 64);
         EXPECT_EQ(s->MiRowStarts[1], 32);
       }},
      {"--sb-size=128", "420", [](velmo::Av1CodecState* s) { EXPECT_EQ(s->seq.use_128x128_superblock, 1); }},
      {"--tile-columns=2 --tile-rows=1", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->TileColsLog2, 2);
         EXPECT_EQ(s->TileRowsLog2, 1);
         EXPECT_EQ(s->TileRows, 2);
         EXPECT_GE(s->TileSizeBytes, 1);
       }},
      {"--film-grain-test=1", "420", [](velmo::Av1CodecState* s) { EXPECT_EQ(s->seq.film_grain_params_present, 1); }},
      {"--full-still-picture-hdr", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->seq.still_picture, 1);
         EXPECT_EQ(s->seq.reduced_still_picture_header, 0);
       }},
      {"--monochrome", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->seq.mono_chrome, 1);
         EXPECT_EQ(s->seq.NumPlanes, 1);
         EXPECT_EQ(s->frameBuffers[1], nullptr);
       }},
      {"--bit-depth=10", "420", [](velmo::Av1CodecState* s) { EXPECT_EQ(s->seq.BitDepth, 10); }},
      {"--bit-depth=12 --profile=2", "420", [](velmo::Av1CodecState* s) { EXPECT_EQ(s->seq.BitDepth, 12); }},
      {"--profile=1", "444",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->seq.seq_profile, 1);
         EXPECT_EQ(s->seq.subsampling_x, 0);
         EXPECT_EQ(s->seq.subsampling_y, 0);
       }},
      {"--profile=2", "422",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->seq.seq_profile, 2);
         EXPECT_EQ(s->seq.subsampling_x, 1);
         EXPECT_EQ(s->seq.subsampling_y, 0);
       }},
      {"--color-primaries=bt709 --transfer-characteristics=bt709 --matrix-coefficients=bt709", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->seq.color_primaries, 1);
         EXPECT_EQ(s->seq.transfer_characteristics, 1);
         EXPECT_EQ(s->seq.matrix_coefficients, 1);
       }},
      // A decoder model without equal_picture_interval: every frame header
      // carries frame_presentation_time and buffer_removal_time fields.
      {"--limit=2 --timing-info=model", "420",
       [](velmo::Av1CodecState* s) {
         EXPECT_EQ(s->seq.decoder_model_info_present_flag, 1);
         EXPECT_EQ(s->seq.equal_picture_interval, 0);
         EXPECT_EQ(s->UpscaledWidth, 320);
         EXPECT_EQ(s->TileCols, 1);
         EXPECT_GT(s->base_q_idx, 0);
         EXPECT_LT(s->base_q_idx, 256);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir.path + "/s" + std::to_string(n++) + ".ivf";
    const std::string& input = std::string(c.input) == "444" ? in444 : std::string(c.input) == "422" ? in422 : in420;
    const std::string log = Shell(std::string("yes | ") + kBase + " " + c.args + " -o '" + out + "' '" + input + "'");
    ASSERT_NE(log.find("exit=0"), std::string::npos) << log;
    const std::string dav1d = Shell("dav1d -q -i '" + out + "' --muxer null -o /dev/null");
    EXPECT_NE(dav1d.find("exit=0"), std::string::npos) << dav1d;
    const Bytes frame = IvfFrame(ReadAll(out), 0);
    ASSERT_FALSE(frame.empty());
    State st;
    ASSERT_TRUE(ParseFirstFrameHeader(frame.data(), frame.size(), st.s));
    c.check(st.s);
    // The frame decodes, a super-resolved one at its upscaled width.
    Av1Picture pic;
    EXPECT_TRUE(Av1Decode(frame.data(), int32_t(frame.size()), pic, nullptr, 0));
    EXPECT_EQ(pic.width, uint32_t(st.s->UpscaledWidth));
  }
}

TEST(Av1Oracle, InterFrameIsRefused) {
  AV1_REQUIRE_TOOLS();
  TempDir dir;
  const std::string in = WriteY4m(dir.path, "two.y4m", 64, 64, "420", 2);
  const std::string out = dir.path + "/two.ivf";
  const std::string log = Shell(std::string(kBase) + " --limit=2 --kf-max-dist=10 -o '" + out + "' '" + in + "'");
  ASSERT_NE(log.find("exit=0"), std::string::npos) << log;
  const Bytes ivf = ReadAll(out);
  const Bytes first = IvfFrame(ivf, 0), second = IvfFrame(ivf, 1);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The second frame's header after the first frame's sequence header.
  Av1ObuHeader h;
  size_t off = 0;
  Bytes seq;
  while (off < first.size() && Av1ReadObuHeader(first.data() + off, int32_t(first.size() - off), &h)) {
    if (h.obu_type == OBU_SEQUENCE_HEADER)
      seq.assign(first.begin() + long(off), first.begin() + long(off + h.headerSize + h.obu_size));
    off += h.headerSize + h.obu_size;
  }
  ASSERT_FALSE(seq.empty());
  Bytes stream = seq;
  stream.insert(stream.end(), second.begin(), second.end());
  State st;
  EXPECT_FALSE(ParseFirstFrameHeader(stream.data(), stream.size(), st.s));
  State key;
  EXPECT_TRUE(ParseFirstFrameHeader(first.data(), first.size(), key.s));
  Av1Picture pic;
  EXPECT_FALSE(Av1Decode(stream.data(), int32_t(stream.size()), pic, nullptr, 0));
}
