// OpenGL types, constants and the OpenGL 1.1 functions that the system's GL
// library exports (opengl32 on Windows, libGL/libOpenGL on Linux). Entry
// points past 1.1 are fetched at run time into VGLShaderSet (VGLContext.h).
//
// Values are the Khronos registry's. Do not include a system GL header in the
// same translation unit: its macros would collide with these constants.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef unsigned int GLenum;
typedef unsigned int GLbitfield;
typedef unsigned int GLuint;
typedef int GLint;
typedef int GLsizei;
typedef unsigned char GLboolean;
typedef float GLfloat;
typedef double GLdouble;
typedef char GLchar;
typedef ptrdiff_t GLsizeiptr;
typedef ptrdiff_t GLintptr;
typedef unsigned char GLubyte;

namespace velmo {

constexpr GLenum GL_NO_ERROR = 0;
constexpr GLenum GL_ZERO = 0;
constexpr GLenum GL_ONE = 1;
constexpr GLenum GL_TRIANGLES = 0x0004;
constexpr GLenum GL_QUADS = 0x0007;
constexpr GLenum GL_SRC_ALPHA = 0x0302;
constexpr GLenum GL_ONE_MINUS_SRC_ALPHA = 0x0303;
constexpr GLenum GL_FRONT = 0x0404;
constexpr GLenum GL_BACK = 0x0405;
constexpr GLenum GL_CULL_FACE = 0x0B44;
constexpr GLenum GL_DEPTH_TEST = 0x0B71;
constexpr GLenum GL_STENCIL_TEST = 0x0B90;
constexpr GLenum GL_VIEWPORT = 0x0BA2;
constexpr GLenum GL_BLEND = 0x0BE2;
constexpr GLenum GL_DRAW_BUFFER = 0x0C01;
constexpr GLenum GL_READ_BUFFER = 0x0C02;
constexpr GLenum GL_SCISSOR_BOX = 0x0C10;
constexpr GLenum GL_SCISSOR_TEST = 0x0C11;
constexpr GLenum GL_UNPACK_ROW_LENGTH = 0x0CF2;
constexpr GLenum GL_UNPACK_ALIGNMENT = 0x0CF5;
constexpr GLenum GL_PACK_ALIGNMENT = 0x0D05;
constexpr GLenum GL_MAX_TEXTURE_SIZE = 0x0D33;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_FLOAT = 0x1406;
constexpr GLenum GL_MODELVIEW = 0x1700;
constexpr GLenum GL_PROJECTION = 0x1701;
constexpr GLenum GL_RGBA = 0x1908;
constexpr GLenum GL_VENDOR = 0x1F00;
constexpr GLenum GL_RENDERER = 0x1F01;
constexpr GLenum GL_VERSION = 0x1F02;
constexpr GLenum GL_EXTENSIONS = 0x1F03;
constexpr GLenum GL_MODULATE = 0x2100;
constexpr GLenum GL_TEXTURE_ENV_MODE = 0x2200;
constexpr GLenum GL_TEXTURE_ENV = 0x2300;
constexpr GLenum GL_NEAREST = 0x2600;
constexpr GLenum GL_LINEAR = 0x2601;
constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum GL_TEXTURE_MIN_FILTER = 0x2801;
constexpr GLenum GL_TEXTURE_WRAP_S = 0x2802;
constexpr GLenum GL_TEXTURE_WRAP_T = 0x2803;
constexpr GLbitfield GL_COLOR_BUFFER_BIT = 0x4000;
constexpr GLenum GL_RGBA8 = 0x8058;
constexpr GLenum GL_TEXTURE_BINDING_2D = 0x8069;
constexpr GLenum GL_BGRA = 0x80E1;
constexpr GLenum GL_CLAMP_TO_EDGE = 0x812F;
constexpr GLenum GL_MAJOR_VERSION = 0x821B;
constexpr GLenum GL_MINOR_VERSION = 0x821C;
constexpr GLenum GL_TEXTURE0 = 0x84C0;
constexpr GLenum GL_TEXTURE1 = 0x84C1;
constexpr GLenum GL_ARRAY_BUFFER = 0x8892;
constexpr GLenum GL_STREAM_DRAW = 0x88E0;
constexpr GLenum GL_FRAGMENT_SHADER = 0x8B30;
constexpr GLenum GL_VERTEX_SHADER = 0x8B31;
constexpr GLenum GL_COMPILE_STATUS = 0x8B81;
constexpr GLenum GL_LINK_STATUS = 0x8B82;
constexpr GLenum GL_INFO_LOG_LENGTH = 0x8B84;
constexpr GLenum GL_SHADING_LANGUAGE_VERSION = 0x8B8C;
constexpr GLenum GL_CONTEXT_PROFILE_MASK = 0x9126;
constexpr GLenum GL_READ_FRAMEBUFFER = 0x8CA8;
constexpr GLenum GL_DRAW_FRAMEBUFFER = 0x8CA9;
constexpr GLenum GL_FRAMEBUFFER_COMPLETE = 0x8CD5;
constexpr GLenum GL_COLOR_ATTACHMENT0 = 0x8CE0;
constexpr GLenum GL_FRAMEBUFFER = 0x8D40;

// Entry points fetched at run time (OpenGL 2.0 to 3.3). On 64-bit Windows
// the GL calling convention is the platform's only one.
// Framebuffer objects (GL 3.0), for the renderer's retained frame.
typedef void (*PfnGlGenFramebuffers)(GLsizei n, GLuint* framebuffers);
typedef void (*PfnGlDeleteFramebuffers)(GLsizei n, const GLuint* framebuffers);
typedef void (*PfnGlBindFramebuffer)(GLenum target, GLuint framebuffer);
typedef void (*PfnGlFramebufferTexture2D)(GLenum target, GLenum attachment, GLenum textarget, GLuint texture,
                                          GLint level);
typedef GLenum (*PfnGlCheckFramebufferStatus)(GLenum target);
typedef void (*PfnGlBlitFramebuffer)(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0,
                                     GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter);
typedef GLuint (*PfnGlCreateShader)(GLenum type);
typedef void (*PfnGlShaderSource)(GLuint shader, GLsizei count, const GLchar* const* strings,
                                  const GLint* lengths);
typedef void (*PfnGlCompileShader)(GLuint shader);
typedef void (*PfnGlGetShaderiv)(GLuint shader, GLenum name, GLint* value);
typedef void (*PfnGlGetShaderInfoLog)(GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* log);
typedef void (*PfnGlDeleteShader)(GLuint shader);
typedef GLuint (*PfnGlCreateProgram)();
typedef void (*PfnGlAttachShader)(GLuint program, GLuint shader);
typedef void (*PfnGlLinkProgram)(GLuint program);
typedef void (*PfnGlGetProgramiv)(GLuint program, GLenum name, GLint* value);
typedef void (*PfnGlGetProgramInfoLog)(GLuint program, GLsizei bufSize, GLsizei* length, GLchar* log);
typedef void (*PfnGlUseProgram)(GLuint program);
typedef void (*PfnGlDeleteProgram)(GLuint program);
typedef GLint (*PfnGlGetUniformLocation)(GLuint program, const GLchar* name);
typedef void (*PfnGlUniformMatrix4fv)(GLint location, GLsizei count, GLboolean transpose,
                                      const GLfloat* value);
typedef void (*PfnGlUniform1i)(GLint location, GLint v0);
typedef void (*PfnGlUniform4f)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3);
typedef void (*PfnGlGenBuffers)(GLsizei n, GLuint* buffers);
typedef void (*PfnGlBindBuffer)(GLenum target, GLuint buffer);
typedef void (*PfnGlBufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
typedef void (*PfnGlDeleteBuffers)(GLsizei n, const GLuint* buffers);
typedef void (*PfnGlGenVertexArrays)(GLsizei n, GLuint* arrays);
typedef void (*PfnGlBindVertexArray)(GLuint array);
typedef void (*PfnGlDeleteVertexArrays)(GLsizei n, const GLuint* arrays);
typedef void (*PfnGlEnableVertexAttribArray)(GLuint index);
typedef void (*PfnGlDisableVertexAttribArray)(GLuint index);
typedef void (*PfnGlVertexAttribPointer)(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                         GLsizei stride, const void* pointer);
typedef void (*PfnGlActiveTexture)(GLenum texture);

}  // namespace velmo

// OpenGL 1.1, linked from the system's GL library.
extern "C" {
void glBegin(GLenum mode);
void glBindTexture(GLenum target, GLuint texture);
void glBlendFunc(GLenum sfactor, GLenum dfactor);
void glClear(GLbitfield mask);
void glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
void glColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
void glDeleteTextures(GLsizei n, const GLuint* textures);
void glDisable(GLenum cap);
void glDrawArrays(GLenum mode, GLint first, GLsizei count);
void glEnable(GLenum cap);
void glEnd();
void glFinish();
void glFlush();
void glGenTextures(GLsizei n, GLuint* textures);
GLenum glGetError();
void glGetIntegerv(GLenum name, GLint* data);
const GLubyte* glGetString(GLenum name);
GLboolean glIsEnabled(GLenum cap);
void glLoadIdentity();
void glMatrixMode(GLenum mode);
void glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,
             GLdouble zFar);
void glPixelStorei(GLenum name, GLint param);
void glReadBuffer(GLenum mode);
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                  void* pixels);
void glScissor(GLint x, GLint y, GLsizei width, GLsizei height);
void glTexCoord2f(GLfloat s, GLfloat t);
void glTexEnvi(GLenum target, GLenum name, GLint param);
void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const void* pixels);
void glTexParameteri(GLenum target, GLenum name, GLint param);
void glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                     GLsizei height, GLenum format, GLenum type, const void* pixels);
void glVertex2f(GLfloat x, GLfloat y);
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height);
}
