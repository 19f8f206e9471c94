// The effect file format of this program (files of the shader folder, ".fxo" then ".fx").
//
// A text file; "//" and "/* */" are comments. It declares parameters, then techniques:
//
//   float Smooth = 0.1;                 // float, float2, float3, float4 (= {a, b, ...})
//   float4x4 Transform;                 // also "matrix"; set with SetMatrix
//   texture Extra;                      // bound to a sampler2D uniform of the same name
//   bool Invert = false;  int Steps = 4;
//   float4 Lights[52];                  // float arrays: no initial value, set with SetValue;
//                                       // 256 elements at most; a float value within +-FLT_MAX
//
//   technique universal {              // one pass at least
//     pass P0 {
//       AlphaBlendEnable = TRUE;        // render states by name, values by name or number
//       SrcBlend = SRCALPHA;
//       DestBlend = INVSRCALPHA;
//       Sampler1.MinFilter = LINEAR;    // sampler states of stage N (AddressU/V: WRAP, MIRROR,
//       Sampler1.AddressU = CLAMP;      // CLAMP, BORDER; Min/Mag/MipFilter: NONE, POINT, LINEAR)
//       PixelShader = glsl {            // GLSL 3.30 fragment code
//         uniform float Smooth;
//         void main() { o_color = texture(s0, v_tex0.xy) * v_diffuse; }
//       };
//     }
//   }
//
// The fragment code sees the interpolated vertex values v_diffuse, v_specular (vec4),
// v_tex0..v_tex7 (vec4) and v_fog (float), the stage textures as sampler2D s0..s7 (the
// textures set on the device) with d3d_textured (int, bit i set when stage i has a texture),
// and writes o_color. Parameters are uniforms of the same name
// and are uploaded when the pass draws. A pass without PixelShader keeps the fixed-function
// stages. With fog on (FogEnable) the device's fog colour is blended over o_color's colour
// afterwards by v_fog, as Direct3D 9 fogs after a pixel shader of model 2; then the device's
// alpha test (AlphaTestEnable, AlphaFunc, AlphaRef) judges o_color's alpha, so a failing
// fragment writes neither colour nor depth.
//
// A pass may also bring vertex code ("VertexShader = glsl { ... };"). It sees the vertex as
// stored: a_pos (vec4), a_normal (vec3), a_color0/a_color1 (the diffuse and specular bytes;
// d3d_diffuse() and d3d_specular() give them as colours), a_tex0..a_tex7 (vec4); it writes
// v_diffuse, v_specular, v_fog (the fog factor, 1 unfogged, which is also what code that does
// not write it gives) and v_tex0..v_tex7 for the fragment stage, and gl_Position
// through d3d_position(clip), which takes a Direct3D clip-space position (row vectors times
// the parameters' matrices, depth 0..w) and keeps Direct3D's pixel centres. Without vertex
// code vertices are processed as without an effect. The render and sampler states a pass
// sets are put back by End unless Begin was given D3DXFX_DONOTSAVESTATE.
//
// A block of GLSL declared by name before the techniques ("glsl Lit { ... }") may stand for
// the code of several passes ("VertexShader = Lit;"); pieces join with '+', in order
// ("PixelShader = glsl { const int Mode = 1; } + Lit;").
//
// Compiled effect binaries of other tools are not read: such a file fails to load with a
// message saying so.
#pragma once
