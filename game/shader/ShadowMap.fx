// Shadow-map shadows. Pass 0 draws the casters' depth from the light into the shadow map;
// pass 1 draws the scene again from the camera and multiplies what is drawn by LightAmbient
// where the shadow map holds something nearer the light; pass 2 draws the scene from the
// camera with its texture only.
float4x4 mP;     // the pass's projection
float4x4 mWVP;   // world x view x projection (the light's, in the depth pass)
float4x4 mWV;    // world x view of the camera
float4x4 mLVP;   // world x light view x light projection
float4x4 mTex0;  // texture transform of stage 0
texture SceneTex;
texture ShadowTex;
float TexSize = 512;
float Bias = 0.01;
float LightAmbient = 0.3;

technique RenderShadowScene {
  pass Depth {
    VertexShader = glsl {
      uniform mat4 mWVP;
      uniform mat4 mTex0;
      void main() {
        vec4 clip = vec4(a_pos.xyz, 1.0) * mWVP;
        v_tex0 = vec4(a_tex0.xy, 1.0, 0.0) * mTex0;
        v_tex1 = clip;
        gl_Position = d3d_position(clip);
      }
    };
    PixelShader = glsl {
      uniform sampler2D SceneTex;
      void main() {
        float depth = v_tex1.z / v_tex1.w;
        o_color = vec4(depth, depth, depth, texture(SceneTex, v_tex0.xy).a);
      }
    };
  }
  pass Shadow {
    VertexShader = glsl {
      uniform mat4 mWV;
      uniform mat4 mP;
      uniform mat4 mLVP;
      uniform mat4 mTex0;
      void main() {
        vec4 p = vec4(a_pos.xyz, 1.0);
        v_tex0 = vec4(a_tex0.xy, 1.0, 0.0) * mTex0;
        v_tex1 = p * mLVP;
        gl_Position = d3d_position(p * mWV * mP);
      }
    };
    PixelShader = glsl {
      uniform sampler2D ShadowTex;
      uniform float TexSize;
      uniform float Bias;
      uniform float LightAmbient;
      void main() {
        vec3 light = v_tex1.xyz / v_tex1.w;
        vec2 uv = vec2(light.x * 0.5 + 0.5, 0.5 - light.y * 0.5);
        float texel = 1.0 / max(TexSize, 1.0);
        // Four taps around the point soften the shadow's edge.
        float lit = 0.0;
        for (int i = 0; i < 4; ++i) {
          vec2 offset = vec2(float(i & 1) - 0.5, float(i >> 1) - 0.5) * texel;
          lit += light.z - Bias > texture(ShadowTex, uv + offset).r ? 0.0 : 0.25;
        }
        bool outside = any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || light.z > 1.0;
        float k = outside ? 1.0 : mix(LightAmbient, 1.0, lit);
        o_color = vec4(k, k, k, 1.0);
      }
    };
  }
  pass Camera {
    VertexShader = glsl {
      uniform mat4 mWV;
      uniform mat4 mP;
      uniform mat4 mTex0;
      void main() {
        v_tex0 = vec4(a_tex0.xy, 1.0, 0.0) * mTex0;
        v_diffuse = vec4(1.0);
        gl_Position = d3d_position(vec4(a_pos.xyz, 1.0) * mWV * mP);
      }
    };
    PixelShader = glsl {
      uniform sampler2D SceneTex;
      void main() { o_color = texture(SceneTex, v_tex0.xy) * v_diffuse; }
    };
  }
}
