// GLSL sources of the renderer's basic and signed-distance programs.
#include "VGLRenderer.h"

namespace velmo {

const char* const kGLBasicVertexSource =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_color;\n"
    "uniform mat4 u_proj;\n"
    "out vec2 v_uv;\n"
    "out vec4 v_color;\n"
    "void main() {\n"
    "  gl_Position = u_proj * vec4(a_pos, 0.0, 1.0);\n"
    "  v_uv = a_uv;\n"
    "  v_color = a_color;\n"
    "}\n";

// Three quad programs, one per kind of batch, so that no pixel pays for a
// texture fetch it does not use: a software rasteriser runs both sides of a
// branch on a uniform, and draws a fetch-only program on a fast path.
const char* const kGLBasicFragmentSource =
    "#version 330 core\n"
    "in vec2 v_uv;\n"
    "in vec4 v_color;\n"
    "out vec4 o_color;\n"
    "void main() {\n"
    "  o_color = v_color;\n"
    "}\n";

const char* const kGLTintedFragmentSource =
    "#version 330 core\n"
    "in vec2 v_uv;\n"
    "in vec4 v_color;\n"
    "uniform sampler2D u_tex;\n"
    "out vec4 o_color;\n"
    "void main() {\n"
    "  o_color = texture(u_tex, v_uv) * v_color;\n"
    "}\n";

// A texture drawn in white: the product with (1, 1, 1, 1) is the texel, so
// the same pixels come from the fetch alone.
const char* const kGLCopyFragmentSource =
    "#version 330 core\n"
    "in vec2 v_uv;\n"
    "in vec4 v_color;\n"
    "uniform sampler2D u_tex;\n"
    "out vec4 o_color;\n"
    "void main() {\n"
    "  o_color = texture(u_tex, v_uv);\n"
    "}\n";

const char* const kGLSdfVertexSource =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_local;\n"
    "layout(location = 2) in vec4 a_color;\n"
    "layout(location = 3) in vec2 a_half;\n"
    "layout(location = 4) in vec4 a_radius;\n"
    "layout(location = 5) in vec2 a_param;\n"
    "uniform mat4 u_proj;\n"
    "out vec2 v_local;\n"
    "out vec4 v_color;\n"
    "out vec2 v_half;\n"
    "out vec4 v_radius;\n"
    "out vec2 v_param;\n"
    "void main() {\n"
    "  gl_Position = u_proj * vec4(a_pos, 0.0, 1.0);\n"
    "  v_local = a_local;\n"
    "  v_color = a_color;\n"
    "  v_half = a_half;\n"
    "  v_radius = a_radius;\n"
    "  v_param = a_param;\n"
    "}\n";

// Radii arrive as (bottom-right, top-right, bottom-left, top-left); y grows
// downwards, so y > 0 is the bottom half.
const char* const kGLSdfFragmentSource =
    "#version 330 core\n"
    "in vec2 v_local;\n"
    "in vec4 v_color;\n"
    "in vec2 v_half;\n"
    "in vec4 v_radius;\n"
    "in vec2 v_param;\n"
    "out vec4 o_color;\n"
    "float roundBox(vec2 p, vec2 b, vec4 r4) {\n"
    "  vec2 pair = p.x > 0.0 ? r4.xy : r4.zw;\n"
    "  float r = p.y > 0.0 ? pair.x : pair.y;\n"
    "  vec2 q = abs(p) - b + r;\n"
    "  return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - r;\n"
    "}\n"
    "void main() {\n"
    "  float d = roundBox(v_local, v_half, v_radius);\n"
    "  float cov;\n"
    "  if (v_param.y > 0.0) {\n"
    "    float t = d / max(v_param.y, 1e-4);\n"
    "    cov = 0.5 * (1.0 - tanh(0.7978845608 * t * (1.0 + 0.044715 * t * t)));\n"
    "  } else {\n"
    "    float aa = max(0.5 * (abs(dFdx(v_local.x)) + abs(dFdy(v_local.y))), 1e-5);\n"
    "    float s = v_param.x;\n"
    "    if (s > 0.0) cov = clamp(0.5 - (abs(d + s * 0.5) - s * 0.5) / aa, 0.0, 1.0);\n"
    "    else cov = clamp(0.5 - d / aa, 0.0, 1.0);\n"
    "  }\n"
    "  o_color = vec4(v_color.rgb, v_color.a * cov);\n"
    "}\n";

}  // namespace velmo
