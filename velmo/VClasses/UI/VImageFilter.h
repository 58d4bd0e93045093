// Parameters of the renderer's two image programs: an RGBA image filter and
// an NV12 video-frame converter (VGLRenderer::DrawTextureFiltered and
// VGLRenderer::DrawNV12; the fragment sources are GLFilterFragmentSource and
// GLNV12FragmentSource).
#pragma once

namespace velmo {

struct VImageFilterParams {
  float brightness = 0;     // added to red, green and blue after division by 255
  float contrast = 1;       // factor around 0.5
  float saturation = 1;     // mix factor from grey to colour
  bool sharpen = false;     // five-tap sharpening pass
  int effect = 0;           // 0 none, 1 greyscale, 2 sepia, 3 invert
  int rotation = 0;         // degrees; only whole quarter turns count
  bool flipHorizontal = false;
  bool flipVertical = false;
  int superResolution = 0;  // 0 off, 1 contrast-adaptive, 2 edge-guided sharpening
  int hdrMode = 0;          // NV12 only: 0 BT.709, 1 BT.2020 PQ, 2 BT.2020 HLG, 3 IPT-PQ style
  bool deinterlace = false; // motion-adaptive deinterlacing
};

}  // namespace velmo
