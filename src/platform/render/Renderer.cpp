/*
 * Turns one RenderList into a frame in two stages that reach the GPU at different times. Render
 * sorts the list into batches and issues GL calls straight away for the 3D pass: opaque meshes,
 * then ribbons, then transparent meshes. Labels and UI are only recorded into ImGui's background
 * draw list, so they appear when ImGui later draws its data. Distance-field text bridges the two:
 * DrawText records a callback holding a pointer to a style, and that callback switches programs in
 * the middle of ImGui's own drawing. Init must succeed before the 3D pass runs, and a failed text
 * setup only changes which fonts are used.
 */
#include "platform/render/Renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>

#include <SDL.h>
#include <spdlog/spdlog.h>
#include "platform/render/Gl.h"
#include <imgui.h>
#include <imgui_internal.h>

#include "platform/render/CameraMath.h"

namespace platform {
namespace {

// The source has no #version line because Init prepends one, along with any variant define. The
// sign of aPaint.a chooses its use: from 0 to 1 it mixes the paint over the instance colour, while
// a negative value leaves that colour alone and passes the paint on as the stripe colour. With
// aPaint.a = -1, max(-1, 0) = 0 keeps aColor.rgb and vStripe.a becomes 1. A mirroring model has a
// negative determinant, which would turn the cofactor normals inward, hence the sign flip.
constexpr const char* kVertexShader = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aModel0;
layout(location = 3) in vec4 aModel1;
layout(location = 4) in vec4 aModel2;
layout(location = 5) in vec4 aModel3;
layout(location = 6) in vec4 aColor;
layout(location = 7) in vec4 aPaint;
layout(location = 8) in vec2 aFinish;
uniform mat4 uViewProj;
out vec3 vWorld;
out vec3 vNormal;
out vec4 vColor;
out float vUnlit;
out vec4 vStripe;
void main() {
  mat4 model = mat4(aModel0, aModel1, aModel2, aModel3);
  vec4 world = model * vec4(aPosition, 1.0);
  vec3 c0 = aModel0.xyz;
  vec3 c1 = aModel1.xyz;
  vec3 c2 = aModel2.xyz;
#ifdef FLAT
  vNormal = vec3(0.0, 1.0, 0.0);
#else
  // The cofactor matrix turns normals like the inverse transpose, without an inverse per vertex.
  vec3 n = mat3(cross(c1, c2), cross(c2, c0), cross(c0, c1)) * aNormal;
  vNormal = dot(c0, cross(c1, c2)) < 0.0 ? -n : n;
#endif
  vWorld = world.xyz;
  // The mesh's own paint (eyes, a crown) over the instance's colour; a shadow's rim fades out.
  vColor = vec4(mix(aColor.rgb, aPaint.rgb, max(aPaint.a, 0.0)), aColor.a * aFinish.x);
  vStripe = vec4(aPaint.rgb, aPaint.a < 0.0 ? 1.0 : 0.0);
  vUnlit = aFinish.y;
  gl_Position = uViewProj * world;
}
)";

constexpr const char* kFragmentShader = R"(
in vec3 vWorld;
in vec3 vNormal;
in vec4 vColor;
in float vUnlit;
in vec4 vStripe;
uniform vec3 uCameraPos;
uniform vec3 uToLight;
uniform vec3 uFogColor;
uniform vec2 uFog;
out vec4 fragColor;
void main() {
#ifdef FLAT
  // Unlit (the shadow discs): only the fog, so a crowd's shadows cost little.
  float flatFog = clamp((length(uCameraPos - vWorld) - uFog.x) / max(uFog.y - uFog.x, 1e-3), 0.0, 1.0);
  fragColor = vec4(mix(vColor.rgb, uFogColor, flatFog), vColor.a);
#else
  float len = length(vNormal);
  vec3 n = len > 1e-6 ? vNormal / len : vec3(0.0, 1.0, 0.0);
  vec3 toEye = uCameraPos - vWorld;
  float dist = length(toEye);
  toEye = dist > 1e-6 ? toEye / dist : n;
  float diffuse = max(dot(n, uToLight), 0.0);
  // Sky above, a darker bounce from the ground below.
  vec3 ambient = mix(vec3(0.30, 0.29, 0.32), vec3(0.50, 0.55, 0.64), n.y * 0.5 + 0.5);
  // A faint rim keeps small shapes apart from what is behind them.
  float rim = pow(1.0 - max(dot(n, toEye), 0.0), 3.0) * 0.15;
#ifdef STRIPES
  // Hazard stripes run diagonally at a fixed pitch in the world, softened over a pixel or so
  // (a program of their own, so every other fragment skips the work).
  float band = fract((vWorld.x + vWorld.z) * 1.6);
  float edge = fwidth((vWorld.x + vWorld.z) * 1.6) + 1e-4;
  float dark = smoothstep(0.5 - edge, 0.5 + edge, band) * (1.0 - smoothstep(1.0 - edge * 2.0, 1.0, band));
  vec3 base = mix(vColor.rgb, vStripe.rgb, vStripe.a * dark);
#else
  vec3 base = vColor.rgb;
#endif
  vec3 color = mix(base * (ambient + diffuse * vec3(0.62, 0.60, 0.56)) + vec3(rim), base, vUnlit);
  float fog = clamp((dist - uFog.x) / max(uFog.y - uFog.x, 1e-3), 0.0, 1.0);
  fragColor = vec4(mix(color, uFogColor, fog), vColor.a);
#endif
}
)";

// Text from the distance-field atlas, fed by ImGui's vertices (position, UV, colour) and its
// projection: the fill is the field's edge, the outline a band beyond it, both antialiased by the
// field's own rate of change, so they stay smooth at any scale.
constexpr const char* kSdfVertexShader = R"(
layout(location = 0) in vec2 Position;
layout(location = 1) in vec2 UV;
layout(location = 2) in vec4 Color;
uniform mat4 uProj;
out vec2 vUV;
out vec4 vColor;
void main() {
  vUV = UV;
  vColor = Color;
  gl_Position = uProj * vec4(Position, 0.0, 1.0);
}
)";

// The glyph edge lies where the field reads 0.5, with higher values inside, so the outline starts
// lower, at 0.5 - uOutlineField. The fill is composited over the ring: a fill of 0.25 over a ring
// of 0.5 gives 0.25 + 0.5 * 0.75 = 0.625 alpha. Dividing the colour by that alpha undoes the
// weighting, because the blend stage multiplies by alpha again.
constexpr const char* kSdfFragmentShader = R"(
in vec2 vUV;
in vec4 vColor;
uniform sampler2D uAtlas;
uniform vec4 uOutline;
uniform float uOutlineField;
out vec4 fragColor;
void main() {
  float d = texture(uAtlas, vUV).r;
  float aa = max(fwidth(d) * 0.75, 1e-3);
  float fill = smoothstep(0.5 - aa, 0.5 + aa, d) * vColor.a;
  float ring = uOutlineField > 0.0 ? smoothstep(0.5 - uOutlineField - aa, 0.5 - uOutlineField + aa, d) * uOutline.a : 0.0;
  float a = fill + ring * (1.0 - fill);
  vec3 rgb = a > 1e-4 ? (vColor.rgb * fill + uOutline.rgb * ring * (1.0 - fill)) / a : vColor.rgb;
  fragColor = vec4(rgb, a);
}
)";

// These must match the layout qualifiers in kVertexShader. A mat4 takes four locations, so
// kLocModel covers 2 to 5 and the colour follows directly at 6.
constexpr GLuint kLocPosition = 0, kLocNormal = 1, kLocModel = 2, kLocColor = 6, kLocPaint = 7, kLocFinish = 8;
// Points from the surface toward the light, and stands in when a list gives no usable light
// direction.
const Vec3 kDefaultToLight = glm::normalize(Vec3(0.35f, 1.0f, -0.45f));

// Returns a shader the caller owns, or 0 after deleting the failed one. The error names the stage,
// since both stages are compiled through here.
GLuint Compile(GLenum type, const std::string& source, std::string* error) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    if (error) *error = std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                        " shader: " + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Takes over both shaders whether or not linking succeeds, so callers must not delete them
// afterwards. Deleting an attached shader only marks it; GL keeps it until the program itself
// goes.
GLuint Link(GLuint vs, GLuint fs, std::string* error) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof(log), nullptr, log);
    if (error) *error = std::string("shader link: ") + log;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// With a buffer bound, GL reads the pointer argument of attribute and index calls as a byte offset
// into that buffer.
const void* Offset(std::size_t bytes) { return reinterpret_cast<const void*>(bytes); }

// Grows a dynamic buffer geometrically and orphans it each frame, so the driver need not wait
// for the previous frame's draws.
void Upload(GLenum target, GLuint buffer, long& capacity, const void* data, long bytes) {
  glBindBuffer(target, buffer);
  // At least doubling keeps slow growth from resizing every frame: from 1000 bytes, a need of 1200
  // gives 2000, while a need of 5000 gives exactly 5000. The capacity does not shrink until
  // Shutdown.
  if (bytes > capacity) capacity = std::max(bytes, capacity * 2);
  // Passing null with the full capacity gives the buffer fresh storage, and only the used front
  // part is then filled.
  glBufferData(target, capacity, nullptr, GL_STREAM_DRAW);
  glBufferSubData(target, 0, bytes, data);
}

// Needed ahead of std::clamp, which lets a NaN through because its comparisons are all false.
float Finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

ImU32 ToImColor(Vec4 c) {
  const auto channel = [](float v) {
    // Rounds to the nearest step, so 0.5 becomes 127.5 and then 128. A channel that is not finite
    // becomes 0.
    return static_cast<ImU32>(std::lround(std::clamp(Finite(v, 0.0f), 0.0f, 1.0f) * 255.0f));
  };
  return IM_COL32(channel(c.x), channel(c.y), channel(c.z), channel(c.w));
}


constexpr float kMinTextPx = 4.0f;
constexpr float kMaxTextPx = 512.0f;

// A height that is not finite becomes 32; others are limited, so 2 gives 4 and 1000 gives 512.
float TextHeight(float px) { return std::clamp(Finite(px, 32.0f), kMinTextPx, kMaxTextPx); }

// Without the atlas (no font files): ImGui's own font, the outline from copies on a ring.
void DrawImGuiText(ImDrawList* dl, ImFont* font, float size, Vec2 center, const std::string& text,
                   ImU32 color, ImU32 outline, float outlinePx) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
  // Whole-pixel positions keep the font's glyph bitmaps from being blurred by sampling between
  // texels.
  const ImVec2 pos(std::round(center.x - extent.x * 0.5f), std::round(center.y - extent.y * 0.5f));
  if (outlinePx > 0.0f && (outline >> IM_COL32_A_SHIFT) != 0) {
    // A round outline: copies on a full ring and on a half ring fill in between, so the edge
    // reads as one smooth band instead of a few offset steps. Each copy carries a share of the
    // alpha that adds up to the outline's own where they overlap.
    const int rings = outlinePx > 3.0f ? 2 : 1;
    // A wider outline needs more copies to stay closed: 2 px asks for 6 and gets the minimum of 8,
    // 4 px gives 12, and from 8 px on it stays at 24.
    const int perRing = std::clamp(int(outlinePx * 3.0f), 8, 24);
    const float a = float((outline >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    // Solves 1 - (1 - share)^3 = a, so three overlapping copies build up to the wanted alpha. For
    // a = 0.875 each copy gets 0.5, and 1 - 0.5^3 is 0.875 again. An opaque outline is capped at
    // 0.999, which gives 0.9 per copy instead of three fully solid ones.
    const float share = 1.0f - std::pow(1.0f - std::min(a, 0.999f), 1.0f / 3.0f);
    const ImU32 faint = (outline & ~IM_COL32_A_MASK) | (ImU32(std::lround(share * 255.0f)) << IM_COL32_A_SHIFT);
    for (int ring = 0; ring < rings; ++ring) {
      const float radius = outlinePx * (ring == 0 ? 1.0f : 0.55f);
      for (int i = 0; i < perRing; ++i) {
        // The inner ring is turned by half a step, so its copies sit between the angles of the
        // outer ones.
        const float t = 6.2831853f * (float(i) + 0.5f * float(ring)) / float(perRing);
        dl->AddText(font, size, ImVec2(pos.x + std::cos(t) * radius, pos.y + std::sin(t) * radius), faint, begin, end);
      }
    }
  }
  // The fill goes last so that it covers the inner part of the outline copies.
  dl->AddText(font, size, pos, color, begin, end);
}

}  // namespace

Renderer::~Renderer() { Shutdown(); }

bool Renderer::Init(std::string* error) {
  // Makes Init repeatable: objects from an earlier call are released before context_ is replaced.
  Shutdown();
  context_ = SDL_GL_GetCurrentContext();
  if (!context_) {
    if (error) *error = "no current GL context";
    return false;
  }
  const bool desktop = gl::IsDesktop();
  const int version = gl::Version();
  if ((desktop && version < 33) || (!desktop && version < 30)) {
    if (error) *error = "GL 3.3 core or GLES 3.0 needed, the context has " + std::to_string(version);
    return false;
  }
  // GLSL wants #version ahead of all other code, so the header comes first in every concatenation.
  // ES fragment shaders also have no default float precision and would not compile without the
  // second line.
  const std::string header = desktop ? "#version 330 core\n" : "#version 300 es\nprecision highp float;\n";
  const GLuint vs = Compile(GL_VERTEX_SHADER, header + kVertexShader, error);
  const GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, header + kFragmentShader, error) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    return false;
  }
  program_ = Link(vs, fs, error);
  // Returning early leaves ready_ false but context_ set, so the next Init or Shutdown still frees
  // whatever was built up to here.
  if (!program_) return false;
  // Variants for the striped rims and the unlit shadow discs, so no other fragment pays for them.
  for (auto [variant, define] : {std::pair{&stripesProgram_, "#define STRIPES\n"}, std::pair{&flatProgram_, "#define FLAT\n"}}) {
    // Both stages get the same define, because FLAT changes the code in each of them.
    const GLuint vvs = Compile(GL_VERTEX_SHADER, header + define + kVertexShader, error);
    const GLuint vfs = vvs ? Compile(GL_FRAGMENT_SHADER, header + define + kFragmentShader, error) : 0;
    if (!vvs || !vfs) {
      if (vvs) glDeleteShader(vvs);
      return false;
    }
    *variant = Link(vvs, vfs, error);
    if (!*variant) return false;
  }
  // Not fatal: the renderer carries on and DrawText falls back to ImGui's fonts.
  if (std::string sdfError; !InitSdfText(header, &sdfError)) spdlog::warn("renderer: text from ImGui's fonts: {}", sdfError);

  const MeshSet meshes = BuildMeshSet();
  // The vertices and indices are needed only until they are uploaded below. The ranges stay,
  // because Draw3D looks them up by mesh kind to find each mesh inside the shared index buffer.
  std::copy(meshes.ranges.begin(), meshes.ranges.end(), ranges_);
  glGenVertexArrays(1, &meshVao_);
  glGenBuffers(1, &meshVbo_);
  glGenBuffers(1, &meshIbo_);
  glGenBuffers(1, &instanceVbo_);
  glBindVertexArray(meshVao_);
  glBindBuffer(GL_ARRAY_BUFFER, meshVbo_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(meshes.vertices.size() * sizeof(MeshVertex)),
               meshes.vertices.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(kLocPosition);
  glVertexAttribPointer(kLocPosition, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                        Offset(offsetof(MeshVertex, position)));
  glEnableVertexAttribArray(kLocNormal);
  glVertexAttribPointer(kLocNormal, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                        Offset(offsetof(MeshVertex, normal)));
  glEnableVertexAttribArray(kLocPaint);
  glVertexAttribPointer(kLocPaint, 4, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), Offset(offsetof(MeshVertex, paint)));
  glEnableVertexAttribArray(kLocFinish);
  glVertexAttribPointer(kLocFinish, 2, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), Offset(offsetof(MeshVertex, finish)));
  // The vertex array object records the index buffer binding, so this has to happen while meshVao_
  // is bound; Draw3D then never binds the indices itself.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, meshIbo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(meshes.indices.size() * sizeof(std::uint16_t)),
               meshes.indices.data(), GL_STATIC_DRAW);
  // Five locations, 2 to 6: the four model columns and the colour. A divisor of 1 advances them
  // once per instance instead of per vertex. Their pointers are left to PointInstanceAttributes,
  // since they change with each batch.
  for (GLuint i = 0; i < 5; ++i) {
    glEnableVertexAttribArray(kLocModel + i);
    glVertexAttribDivisor(kLocModel + i, 1);
  }
  glBindVertexArray(0);

  // Ribbons share the shader: per-vertex colour, and a constant identity model (set when drawn).
  glGenVertexArrays(1, &ribbonVao_);
  glGenBuffers(1, &ribbonVbo_);
  glBindVertexArray(ribbonVao_);
  glBindBuffer(GL_ARRAY_BUFFER, ribbonVbo_);
  glEnableVertexAttribArray(kLocPosition);
  glVertexAttribPointer(kLocPosition, 3, GL_FLOAT, GL_FALSE, sizeof(RibbonVertex),
                        Offset(offsetof(RibbonVertex, position)));
  glEnableVertexAttribArray(kLocNormal);
  glVertexAttribPointer(kLocNormal, 3, GL_FLOAT, GL_FALSE, sizeof(RibbonVertex),
                        Offset(offsetof(RibbonVertex, normal)));
  // Colour comes from the vertices here. Model, paint and finish stay disabled in this vertex
  // array, so the shader reads the constant values that Draw3D sets for them.
  glEnableVertexAttribArray(kLocColor);
  glVertexAttribPointer(kLocColor, 4, GL_FLOAT, GL_FALSE, sizeof(RibbonVertex),
                        Offset(offsetof(RibbonVertex, color)));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  if (const GLenum err = glGetError(); err != GL_NO_ERROR) {
    if (error) *error = "GL error " + std::to_string(err) + " while setting up the renderer";
    Shutdown();
    return false;
  }
  ready_ = true;
  return true;
}

void Renderer::Shutdown() {
  // Objects of a context that is gone went with it; touching GL now would hit another context.
  if (context_ && SDL_GL_GetCurrentContext() == context_) {
    if (program_) glDeleteProgram(program_);
    if (stripesProgram_) glDeleteProgram(stripesProgram_);
    if (flatProgram_) glDeleteProgram(flatProgram_);
    if (sdfProgram_) glDeleteProgram(sdfProgram_);
    if (sdfTexture_) glDeleteTextures(1, &sdfTexture_);
    const GLuint vaos[] = {meshVao_, ribbonVao_};
    // GL ignores zero names in these two calls, so a partly finished Init can be cleaned up as
    // well.
    glDeleteVertexArrays(2, vaos);
    const GLuint buffers[] = {meshVbo_, meshIbo_, instanceVbo_, ribbonVbo_};
    glDeleteBuffers(4, buffers);
  }
  // The fields are reset even when the GL deletes were skipped, so stale names cannot be used in
  // another context and a second call does nothing.
  ready_ = false;
  context_ = nullptr;
  program_ = stripesProgram_ = flatProgram_ = meshVao_ = meshVbo_ = meshIbo_ = instanceVbo_ = ribbonVao_ = ribbonVbo_ = 0;
  sdfProgram_ = sdfTexture_ = 0;
  // Recorded text callbacks point at these styles, so an ImGui frame containing such text must be
  // drawn before Shutdown.
  sdfStyles_.clear();
  instanceCapacityBytes_ = ribbonCapacityBytes_ = 0;
}

bool Renderer::InitSdfText(const std::string& header, std::string* error) {
  std::string bakeError;
  // Baking can report a problem and still leave a usable atlas. That case only warns below; an
  // atlas that is not ready ends the setup.
  const bool baked = BakeSdfAtlas(sdf_, kRegularFontPath, kBoldFontPath, &bakeError);
  if (!sdf_.Ready()) {
    if (error) *error = bakeError;
    return false;
  }
  if (!baked) spdlog::warn("renderer: {}", bakeError);
  const GLuint vs = Compile(GL_VERTEX_SHADER, header + kSdfVertexShader, error);
  const GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, header + kSdfFragmentShader, error) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    return false;
  }
  // The attributes sit (by their layout) where the callback points them at ImGui's vertex buffer.
  const GLuint program = Link(vs, fs, error);
  if (!program) return false;
  // HasSdfText wants both this program and the texture, so each early return above leaves the
  // fallback fonts in use.
  sdfProgram_ = program;
  uSdfProj_ = glGetUniformLocation(program, "uProj");
  uSdfOutline_ = glGetUniformLocation(program, "uOutline");
  uSdfOutlineField_ = glGetUniformLocation(program, "uOutlineField");
  glUseProgram(program);
  // Sampler values are stored in the program, so setting texture unit 0 once is enough, but the
  // program must be in use at that moment.
  glUniform1i(glGetUniformLocation(program, "uAtlas"), 0);
  glUseProgram(0);

  glGenTextures(1, &sdfTexture_);
  glBindTexture(GL_TEXTURE_2D, sdfTexture_);
  // Rows are tightly packed single bytes. Under GL's default alignment of 4, a row 5 texels wide
  // would be read as 8 bytes and the image would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, sdf_.width, sdf_.height, 0, GL_RED, GL_UNSIGNED_BYTE, sdf_.pixels.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Only level 0 exists, and GL's default minifying filter expects mipmaps; without this the
  // texture would count as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  sdf_.pixels = {};
  return true;
}

void Renderer::SdfCallback(const ImDrawList*, const ImDrawCmd* command) {
  // ImGui hands back the pointer that DrawText gave to AddCallback, an element of sdfStyles_.
  const auto* style = static_cast<const SdfStyle*>(command->UserCallbackData);
  if (style && style->renderer) style->renderer->UseSdf(*style);
}

// Runs while ImGui's draw data is being rendered, replacing its program and attribute pointers for
// the glyphs that follow.
void Renderer::UseSdf(const SdfStyle& style) const {
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return;
  // ImGui's projection: its display rectangle onto clip space, y down.
  const float l = data->DisplayPos.x, r = data->DisplayPos.x + data->DisplaySize.x;
  const float t = data->DisplayPos.y, b = data->DisplayPos.y + data->DisplaySize.y;
  // Column by column. For an 800 by 600 display at the origin, x = 800 maps to 2 - 1 = 1, y = 0
  // maps to 1 (the top) and y = 600 maps to -2 + 1 = -1.
  const float proj[16] = {2.0f / (r - l), 0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1.0f, 0,
                          (r + l) / (l - r), (t + b) / (b - t), 0, 1.0f};
  glUseProgram(sdfProgram_);
  glUniformMatrix4fv(uSdfProj_, 1, GL_FALSE, proj);
  glUniform4f(uSdfOutline_, style.outline.x, style.outline.y, style.outline.z, style.outline.w);
  glUniform1f(uSdfOutlineField_, style.outlineField);
  // ImGui's vertex buffer is bound; its attributes may sit elsewhere in its own program, and the
  // reset after the text points them back.
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), Offset(offsetof(ImDrawVert, pos)));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), Offset(offsetof(ImDrawVert, uv)));
  // The four colour bytes are normalised, so 255 reaches the shader as 1.0.
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert), Offset(offsetof(ImDrawVert, col)));
}

void Renderer::DrawText(ImDrawList* dl, ImFont* fallbackFont, float size, Vec2 center, const std::string& text,
                        bool bold, Vec4 color, Vec4 outline, float outlinePx) const {
  const ImU32 fill = ToImColor(color);
  if (!HasSdfText()) {
    DrawImGuiText(dl, fallbackFont, size, center, text, fill, ToImColor(outline), outlinePx);
    return;
  }
  const SdfFace& face = sdf_.Face(bold);
  // The first layout pass only measures the width for centring. The second, with the same face,
  // text and size, emits the glyphs, so the two must stay in step.
  const float width = LayOutSdfText(face, text, size, [](const SdfGlyph&, Vec2, Vec2) {});
  const Vec2 origin(std::round(center.x - width * 0.5f), std::round(center.y - size * 0.5f));
  // The callback keeps this element's address. A deque does not move its elements when it grows at
  // the end; a vector could, leaving earlier callbacks with dangling pointers.
  SdfStyle& style = sdfStyles_.emplace_back();
  style.renderer = this;
  style.outline = glm::clamp(Vec4(Finite(outline.x, 0), Finite(outline.y, 0), Finite(outline.z, 0), Finite(outline.w, 0)), 0.0f, 1.0f);
  // The outline in the field's units at the bake size, kept inside the field's reach.
  const float bakePx = outlinePx * face.lineHeight / std::max(size, 1e-3f);
  // A 2 px outline on text drawn at half the bake height is 4 px in the atlas. The limit keeps it
  // 1.5 px short of the glyph padding, beyond which the field holds no more distance. A
  // transparent outline turns the ring off in the shader.
  style.outlineField = style.outline.w > 0.0f ? std::min(bakePx, SdfAtlas::kPadding - 1.5f) * SdfAtlas::FieldPerPixel() : 0.0f;
  // The order matters: the callback selects the program, the glyphs follow, and the reset at the
  // end gives ImGui its own state back.
  dl->AddCallback(&Renderer::SdfCallback, &style);
  dl->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(sdfTexture_)));
  LayOutSdfText(face, text, size, [&](const SdfGlyph& g, Vec2 at, Vec2 extent) {
    const ImVec2 a(origin.x + at.x, origin.y + at.y);
    // One quad per glyph. The reservation must match what PrimRectUV writes, which is 6 indices
    // and 4 vertices.
    dl->PrimReserve(6, 4);
    dl->PrimRectUV(a, ImVec2(a.x + extent.x, a.y + extent.y), ImVec2(g.uv0.x, g.uv0.y), ImVec2(g.uv1.x, g.uv1.y), fill);
  });
  dl->PopTextureID();
  // Without this, ImGui items drawn later would still go through the distance-field program.
  dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

RenderStats Renderer::Render(const RenderList& list, const RenderTarget& target) {
  const auto start = std::chrono::steady_clock::now();
  RenderStats stats;
  // Runs even when the 3D pass is skipped, so LastBatches reflects this list either way.
  BuildBatches(list, batches_);
  if (ready_ && target.framebufferSize.x > 0 && target.framebufferSize.y > 0) {
    stats.drawCalls = Draw3D(list, target.framebufferSize);
    stats.instances = static_cast<int>(batches_.instances.size());
  }
  Draw2D(list, target);
  stats.cpuMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return stats;
}

// The draw call used here has no first-instance argument, so a batch is selected by moving the
// attribute offsets. For firstInstance = 10 the base is ten InstanceData sizes, and model column 2
// lies 32 bytes further on. The caller must have meshVao_ and instanceVbo_ bound, and the model
// matrix must come first in InstanceData.
void Renderer::PointInstanceAttributes(int firstInstance) {
  const std::size_t base = static_cast<std::size_t>(firstInstance) * sizeof(InstanceData);
  for (GLuint c = 0; c < 4; ++c) {
    glVertexAttribPointer(kLocModel + c, 4, GL_FLOAT, GL_FALSE, sizeof(InstanceData),
                          Offset(base + c * sizeof(Vec4)));
  }
  glVertexAttribPointer(kLocColor, 4, GL_FLOAT, GL_FALSE, sizeof(InstanceData),
                        Offset(base + offsetof(InstanceData, color)));
}

int Renderer::Draw3D(const RenderList& list, Vec2i fb) {
  int drawCalls = 0;
  const Vec4 clear = glm::clamp(Vec4(Finite(list.clearColor.x, 0), Finite(list.clearColor.y, 0),
                                     Finite(list.clearColor.z, 0), 1.0f),
                                0.0f, 1.0f);
  glViewport(0, 0, fb.x, fb.y);
  // glClear obeys the scissor box and the depth mask, so state left by earlier drawing could
  // otherwise clear only part of the frame or leave old depth behind.
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glDisable(GL_BLEND);
  // Alpha has its own factors so that the framebuffer stays opaque: a source alpha of 0.3 over 1
  // gives 0.3 + 0.7 = 1, where the colour factors would give 0.09 + 0.7 = 0.79.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

  const Mat4 viewProj = ProjectionMatrix(list.camera, Vec2(fb)) * ViewMatrix(list.camera);
  // The list stores the direction the light travels; the shader wants the opposite.
  const Vec3 toLight = -Normalized(Sanitized(list.lightDirection));
  const float fogStart = Finite(list.fogStart, RenderList{}.fogStart);
  // Keeps the end past the start: a start of 50 with an end of 20 becomes 50 to 50.001,
  // practically a hard edge.
  const float fogEnd = std::max(Finite(list.fogEnd, RenderList{}.fogEnd), fogStart + 1e-3f);
  const Vec3 eye = Sanitized(list.camera.position);
  const Vec3 l = IsZero(toLight) ? kDefaultToLight : toLight;
  // program_ comes last so that it is still in use when drawBatches starts. A uniform a variant
  // does not use gets location -1, which GL silently ignores.
  for (const GLuint program : {stripesProgram_, flatProgram_, program_}) {
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "uViewProj"), 1, GL_FALSE, &viewProj[0][0]);
    glUniform3f(glGetUniformLocation(program, "uCameraPos"), eye.x, eye.y, eye.z);
    glUniform3f(glGetUniformLocation(program, "uToLight"), l.x, l.y, l.z);
    glUniform3f(glGetUniformLocation(program, "uFogColor"), clear.x, clear.y, clear.z);
    glUniform2f(glGetUniformLocation(program, "uFog"), fogStart, fogEnd);
  }

  UploadInstances();
  const auto drawBatches = [&](bool transparent) {
    glBindVertexArray(meshVao_);
    glBindBuffer(GL_ARRAY_BUFFER, instanceVbo_);
    for (const Batch& b : batches_.batches) {
      if (b.transparent != transparent) continue;
      const MeshSet::Range& r = ranges_[static_cast<int>(b.mesh)];
      PointInstanceAttributes(b.firstInstance);
      // Zero means the main program, which is already in use.
      const GLuint variant = b.mesh == BatchMesh::Stripes ? stripesProgram_ : b.mesh == BatchMesh::Blob ? flatProgram_ : 0;
      if (variant) glUseProgram(variant);
      // The left-handed view keeps outward-wound triangles clockwise on screen.
      glFrontFace(b.mirrored ? GL_CCW : GL_CW);
      glDrawElementsInstanced(GL_TRIANGLES, r.indexCount, GL_UNSIGNED_SHORT,
                              Offset(static_cast<std::size_t>(r.firstIndex) * sizeof(std::uint16_t)),
                              b.instanceCount);
      // The next batch may not select a program, so the main one has to be restored here.
      if (variant) glUseProgram(program_);
      ++drawCalls;
    }
  };
  drawBatches(false);

  if (!batches_.ribbonVertices.empty()) {
    glBindVertexArray(ribbonVao_);
    Upload(GL_ARRAY_BUFFER, ribbonVbo_, ribbonCapacityBytes_, batches_.ribbonVertices.data(),
           static_cast<long>(batches_.ribbonVertices.size() * sizeof(RibbonVertex)));
    for (GLuint c = 0; c < 4; ++c) {
      // The comparisons yield 1 on the diagonal and 0 elsewhere, one identity column per pass.
      // These constants belong to the context rather than the vertex array, so they are set again
      // for each draw.
      glVertexAttrib4f(kLocModel + c, c == 0, c == 1, c == 2, c == 3);
    }
    // Zero paint alpha means neither paint nor stripes; the finish of (1, 0) below keeps the full
    // alpha and normal lighting.
    glVertexAttrib4f(kLocPaint, 0.0f, 0.0f, 0.0f, 0.0f);
    glVertexAttrib2f(kLocFinish, 1.0f, 0.0f);
    // Strokes lie on the ground: pull them forward in depth instead of lifting them.
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-1.0f, -4.0f);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batches_.ribbonVertices.size()));
    ++drawCalls;
    glDisable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_CULL_FACE);
  }

  glEnable(GL_BLEND);
  // Transparent batches are still hidden by nearer opaque ones but write no depth, so they cannot
  // cut holes in each other.
  glDepthMask(GL_FALSE);
  drawBatches(true);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glFrontFace(GL_CCW);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
  return drawCalls;
}

void Renderer::UploadInstances() {
  if (batches_.instances.empty()) return;
  Upload(GL_ARRAY_BUFFER, instanceVbo_, instanceCapacityBytes_, batches_.instances.data(),
         static_cast<long>(batches_.instances.size() * sizeof(InstanceData)));
}

void Renderer::Draw2D(const RenderList& list, const RenderTarget& target) const {
  const ImGuiContext* imgui = ImGui::GetCurrentContext();
  if (!imgui || !imgui->WithinFrameScope) return;
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  // Frees the previous frame's styles, so ImGui must have finished drawing that frame. It also
  // means Render should run only once per ImGui frame, as text already recorded would lose its
  // styles.
  sdfStyles_.clear();
  const auto font = [&](float px, bool bold) {
    ImFont* f = target.fonts ? target.fonts->Pick(px, bold) : nullptr;
    return f ? f : ImGui::GetFont();
  };

  const float clipTop = std::clamp(Finite(list.labelClip.x, 0.0f), 0.0f, target.windowSize.y);
  // Never above clipTop: in a 720 px window, a clip of (100, 50) becomes 100 to 100 and hides
  // every label.
  const float clipBottom = std::clamp(Finite(list.labelClip.y, target.windowSize.y), clipTop, target.windowSize.y);
  dl->PushClipRect(ImVec2(0.0f, clipTop), ImVec2(target.windowSize.x, clipBottom), true);
  for (const WorldLabel& label : list.labels) {
    if (label.text.empty()) continue;
    const std::optional<Vec2> at = WorldToScreen(list.camera, label.position, target.windowSize);
    if (!at) continue;
    const float size = TextHeight(label.heightPx);
    // A generous bound on the width, one full text height per byte: 10 bytes at 20 px reach 200
    // px. Labels that only partly leave the window are therefore kept.
    const float reach = size * static_cast<float>(label.text.size());
    if (at->x < -reach || at->y < -size || at->x > target.windowSize.x + reach ||
        at->y > target.windowSize.y + size) {
      continue;
    }
    // The outline scales with the text, 2 px at a size of 28, and is at least 1 px so small labels
    // keep theirs.
    DrawText(dl, font(size, true), size, *at, label.text, true, label.color, label.outline, std::max(1.0f, size / 14.0f));
  }
  // Popped before the UI, which must not be cut by the label band.
  dl->PopClipRect();

  for (const UiDrawList::Item& item : list.ui.items) {
    // Items are recorded in list order, so later ones cover earlier ones. A return inside the
    // lambda drops only the current item.
    std::visit(
        [&](const auto& shape) {
          using T = std::decay_t<decltype(shape)>;
          if constexpr (std::is_same_v<T, UiRectItem>) {
            if (!IsFinite(shape.min) || !IsFinite(shape.max)) return;
            dl->AddRectFilled(ImVec2(shape.min.x, shape.min.y), ImVec2(shape.max.x, shape.max.y),
                              ToImColor(shape.color), std::max(0.0f, Finite(shape.rounding, 0.0f)));
          } else if constexpr (std::is_same_v<T, UiQuadItem>) {
            const Vec2* c = shape.corners;
            if (!IsFinite(c[0]) || !IsFinite(c[1]) || !IsFinite(c[2]) || !IsFinite(c[3])) return;
            dl->AddQuadFilled(ImVec2(c[0].x, c[0].y), ImVec2(c[1].x, c[1].y), ImVec2(c[2].x, c[2].y),
                              ImVec2(c[3].x, c[3].y), ToImColor(shape.color));
          } else if constexpr (std::is_same_v<T, UiCircleItem>) {
            // Written as !(radius > 0) so that a NaN radius is rejected along with zero and
            // negative ones.
            if (!IsFinite(shape.center) || !(shape.radius > 0.0f) || !std::isfinite(shape.radius)) return;
            dl->AddCircleFilled(ImVec2(shape.center.x, shape.center.y), shape.radius,
                                ToImColor(shape.color), 0);
          } else {
            // The last branch takes every type not named above, so a new item kind needs its own
            // branch before it.
            if (!IsFinite(shape.center) || shape.text.empty()) return;
            const float size = TextHeight(shape.heightPx);
            DrawText(dl, font(size, shape.bold), size, shape.center, shape.text, shape.bold, shape.color, shape.outline,
                     std::max(1.0f, size / 14.0f));
          }
        },
        item);
  }
}

}  // namespace platform
