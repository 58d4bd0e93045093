// Fragment sources of the renderer's image programs: an RGBA image filter
// and an NV12 frame converter (BT.709, BT.2020 PQ and HLG, IPT-PQ style,
// tone-mapped to sRGB), sharing deinterlacing, two super-resolution
// sharpeners, sharpening, brightness, contrast, saturation and colour
// effects. Both run with the basic vertex shader.
#include "VGLRenderer.h"

namespace velmo {

namespace {

// The steps shared by both programs. Each program supplies Fetch(uv), the
// colour of one sample (rgb, alpha), and the texel size of its source.
#define VELMO_GLSL_SHARED_STEPS \
  "const vec3 kLuma709 = vec3(0.2126, 0.7152, 0.0722);\n" \
  "const vec3 kLuma601 = vec3(0.299, 0.587, 0.114);\n" \
  "float Luma(vec3 c) { return dot(c, kLuma709); }\n" \
  "vec3 Adjust(vec2 uv, vec2 d, bool deint, int sr, int effect, vec4 p0, out float alpha) {\n" \
  "  vec4 centre = Fetch(uv);\n" \
  "  alpha = centre.a;\n" \
  "  vec3 c = centre.rgb;\n" \
  "  vec3 n = Fetch(uv + vec2(0.0, -d.y)).rgb;\n" \
  "  vec3 s = Fetch(uv + vec2(0.0, d.y)).rgb;\n" \
  "  vec3 l = Fetch(uv + vec2(-d.x, 0.0)).rgb;\n" \
  "  vec3 r = Fetch(uv + vec2(d.x, 0.0)).rgb;\n" \
  "  if (deint) {\n" \
  "    float la = Luma(n), lb = Luma(s);\n" \
  "    float comb = abs(Luma(c) - (la + lb) * 0.5) - abs(la - lb) * 0.5;\n" \
  "    if (comb > 0.025) {\n" \
  "      vec3 tl = Fetch(uv + vec2(-d.x, -d.y)).rgb, tr = Fetch(uv + vec2(d.x, -d.y)).rgb;\n" \
  "      vec3 bl = Fetch(uv + vec2(-d.x, d.y)).rgb, br = Fetch(uv + vec2(d.x, d.y)).rgb;\n" \
  "      float d0 = abs(la - lb), d1 = abs(Luma(tl) - Luma(br)), d2 = abs(Luma(tr) - Luma(bl));\n" \
  "      vec3 interp = (n + s) * 0.5;\n" \
  "      if (d1 < d0 && d1 <= d2) interp = (tl + br) * 0.5;\n" \
  "      else if (d2 < d0) interp = (tr + bl) * 0.5;\n" \
  "      c = mix(c, interp, smoothstep(0.025, 0.14, comb));\n" \
  "    }\n" \
  "  }\n" \
  "  if (sr == 1) {\n" \
  "    vec3 mn = min(c, min(min(n, s), min(l, r)));\n" \
  "    vec3 mx = max(c, max(max(n, s), max(l, r)));\n" \
  "    vec3 amp = sqrt(clamp(min(mn, 1.0 - mx) / max(mx, vec3(0.0001)), 0.0, 1.0));\n" \
  "    vec3 w = -0.175 * amp;\n" \
  "    c = clamp((c + (n + s + l + r) * w) / (1.0 + 4.0 * w), 0.0, 1.0);\n" \
  "  } else if (sr == 2) {\n" \
  "    float tl = Luma(Fetch(uv + vec2(-d.x, -d.y)).rgb), tr = Luma(Fetch(uv + vec2(d.x, -d.y)).rgb);\n" \
  "    float bl = Luma(Fetch(uv + vec2(-d.x, d.y)).rgb), br = Luma(Fetch(uv + vec2(d.x, d.y)).rgb);\n" \
  "    float tc = Luma(n), bc = Luma(s), ml = Luma(l), mr = Luma(r);\n" \
  "    float gx = -tl - 2.0 * ml - bl + tr + 2.0 * mr + br;\n" \
  "    float gy = -tl - 2.0 * tc - tr + bl + 2.0 * bc + br;\n" \
  "    float edge = clamp(length(vec2(gx, gy)) * 1.35, 0.0, 1.0);\n" \
  "    vec3 avg = (n + s + l + r) * 0.25;\n" \
  "    vec3 darkMin = min(c, min(min(n, s), min(l, r)));\n" \
  "    vec3 sharp = clamp(c + (c - avg) * (0.95 + 0.65 * edge), 0.0, 1.0);\n" \
  "    float darkEdge = smoothstep(0.22, 0.72, edge) * (1.0 - smoothstep(0.18, 0.55, Luma(darkMin)));\n" \
  "    c = mix(sharp, darkMin, 0.22 * darkEdge);\n" \
  "  }\n" \
  "  if (p0.w > 0.5) c = clamp(5.0 * c - n - s - l - r, 0.0, 1.0);\n" \
  "  c = clamp(c + p0.x, 0.0, 1.0);\n" \
  "  c = clamp((c - 0.5) * p0.y + 0.5, 0.0, 1.0);\n" \
  "  float g = dot(c, kLuma601);\n" \
  "  c = clamp(mix(vec3(g), c, p0.z), 0.0, 1.0);\n" \
  "  if (effect == 1) {\n" \
  "    c = vec3(dot(c, kLuma601));\n" \
  "  } else if (effect == 2) {\n" \
  "    c = clamp(vec3(dot(c, vec3(0.393, 0.769, 0.189)), dot(c, vec3(0.349, 0.686, 0.168)),\n" \
  "                   dot(c, vec3(0.272, 0.534, 0.131))), 0.0, 1.0);\n" \
  "  } else if (effect == 3) {\n" \
  "    c = 1.0 - c;\n" \
  "  }\n" \
  "  return c;\n" \
  "}\n"

const char* const kFilterFragmentSource =
    "#version 330 core\n"
    "in vec2 v_uv;\n"
    "in vec4 v_color;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_p0;\n"
    "uniform vec4 u_p1;\n"
    "vec4 Fetch(vec2 uv) { return texture(u_tex, uv); }\n"
    VELMO_GLSL_SHARED_STEPS
    "void main() {\n"
    "  int raw = int(floor(u_p1.w + 0.5));\n"
    "  int deint = raw / 16;\n"
    "  int sr = raw - 16 * deint;\n"
    "  float alpha;\n"
    "  vec3 c = Adjust(v_uv, u_p1.yz, deint != 0, sr, int(floor(u_p1.x + 0.5)), u_p0, alpha);\n"
    "  fragColor = vec4(c, alpha) * v_color;\n"
    "}\n";

const char* const kNV12FragmentSource =
    "#version 330 core\n"
    "in vec2 v_uv;\n"
    "in vec4 v_color;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D u_texY;\n"
    "uniform sampler2D u_texUV;\n"
    "uniform vec4 u_p0;\n"
    "uniform vec4 u_p1;\n"
    "uniform vec4 u_p2;\n"
    // SMPTE ST 2084 (PQ) to linear light.
    "vec3 PqToLinear(vec3 v) {\n"
    "  const float m1 = 0.1593017578125, m2 = 78.84375;\n"
    "  const float c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;\n"
    "  vec3 vp = pow(max(v, 0.0), vec3(1.0 / m2));\n"
    "  return pow(max(vp - c1, 0.0) / max(c2 - c3 * vp, 1e-6), vec3(1.0 / m1)) * 49.26;\n"
    "}\n"
    // ARIB STD-B67 (HLG) to linear light.
    "float HlgChannel(float v) {\n"
    "  const float a = 0.17883277, b = 0.28466892, c = 0.55991073;\n"
    "  return v <= 0.5 ? v * v / 3.0 : (exp((v - c) / a) + b) / 12.0;\n"
    "}\n"
    "vec3 HlgToLinear(vec3 v) { return vec3(HlgChannel(v.r), HlgChannel(v.g), HlgChannel(v.b)) * 3.0; }\n"
    // ACES filmic approximation, then the sRGB transfer.
    "float ToneChannel(float x) {\n"
    "  x = max(x, 0.0);\n"
    "  float m = clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);\n"
    "  float s = m <= 0.0031308 ? 12.92 * m : 1.055 * pow(m, 1.0 / 2.4) - 0.055;\n"
    "  return clamp(s, 0.0, 1.0);\n"
    "}\n"
    "vec3 ToneMap(vec3 x) { return vec3(ToneChannel(x.r), ToneChannel(x.g), ToneChannel(x.b)); }\n"
    "vec4 Fetch(vec2 uv) {\n"
    "  float Y = texture(u_texY, uv).r;\n"
    "  vec2 C = texture(u_texUV, uv).rg;\n"
    "  int mode = int(floor(u_p2.x + 0.5));\n"
    "  vec3 rgb;\n"
    "  if (mode == 1 || mode == 2) {\n"
    "    float y = max((Y - 0.06256109) * 1.1678082, 0.0);\n"
    "    float cb = (C.x - 0.50048876) * 1.1417411, cr = (C.y - 0.50048876) * 1.1417411;\n"
    "    vec3 e = clamp(vec3(y + 1.4746 * cr, y - 0.16455 * cb - 0.57135 * cr, y + 1.8814 * cb), 0.0, 1.0);\n"
    "    vec3 lin = mode == 2 ? HlgToLinear(e) : PqToLinear(e);\n"
    "    vec3 bt709 = vec3(dot(lin, vec3(1.6605, -0.5876, -0.0728)),\n"
    "                      dot(lin, vec3(-0.1246, 1.1329, -0.0083)),\n"
    "                      dot(lin, vec3(-0.0182, -0.1006, 1.1187)));\n"
    "    rgb = ToneMap(bt709);\n"
    "  } else if (mode == 3) {\n"
    "    float I = clamp(Y, 0.0, 1.0), P = C.x - 0.5, T = C.y - 0.5;\n"
    "    vec3 lms = clamp(vec3(I + 0.097569 * P + 0.205226 * T, I - 0.113880 * P + 0.133217 * T,\n"
    "                          I + 0.032615 * P - 0.676895 * T), 0.0, 1.0);\n"
    "    vec3 lin = PqToLinear(lms);\n"
    "    vec3 bt709 = vec3(dot(lin, vec3(6.173362, -5.320317, 0.146954)),\n"
    "                      dot(lin, vec3(-1.324483, 2.560346, -0.235863)),\n"
    "                      dot(lin, vec3(-0.011971, -0.264597, 1.276569)));\n"
    "    rgb = ToneMap(bt709);\n"
    "  } else {\n"
    "    float y = max((Y - 0.0627451) * 1.16438356, 0.0);\n"
    "    float u = (C.x - 0.50196078) * 1.13839286, v = (C.y - 0.50196078) * 1.13839286;\n"
    "    rgb = clamp(vec3(y + 1.5748 * v, y - 0.1873 * u - 0.4681 * v, y + 1.8556 * u), 0.0, 1.0);\n"
    "  }\n"
    "  return vec4(rgb, 1.0);\n"
    "}\n"
    VELMO_GLSL_SHARED_STEPS
    "void main() {\n"
    "  int sr = int(floor(u_p1.w + 0.5));\n"
    "  bool deint = int(floor(u_p2.y + 0.5)) != 0;\n"
    "  float alpha;\n"
    "  vec3 c = Adjust(v_uv, u_p1.yz, deint, sr, int(floor(u_p1.x + 0.5)), u_p0, alpha);\n"
    "  fragColor = vec4(c, 1.0) * v_color;\n"
    "}\n";

#undef VELMO_GLSL_SHARED_STEPS

}  // namespace

const char* GLFilterFragmentSource() { return kFilterFragmentSource; }
const char* GLNV12FragmentSource() { return kNV12FragmentSource; }

}  // namespace velmo
