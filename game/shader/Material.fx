// The material effect: objects lit like the fixed-function pipeline by the eight device
// lights (sent in object space), with optional normal, parallax, reflection and underwater
// maps. Technique by index: DefaultMap, DefaultMap2, NormalMap, ParallaxMap, ReflectMap,
// WaterMap, UnderMap, WaterUnderMap.
float4x4 mWV;
float4x4 mP;
float4x4 mTex0;
float4x4 mTex1;
float4 vEyePos;          // the camera in object space
float4 AmbientColor;     // the device's ambient colour, 0 with lighting off
float4 LightObj[52];     // eight D3DLIGHT9 records, 26 floats each
float4 Material[5];      // the D3DMATERIAL9: diffuse, ambient, specular, emissive, power
float4 LightSpecular;
float Power;
float4 vFog;             // linear fog factor = x + z * y; with y 0 and z 1 a hard edge at x
texture DecaleTex;
texture NormalMap;
texture ReflectMap;
texture UnderMap;
bool ReflectEnable = false;
float Aspect = 1;
float WaterWave = 0;
float UnderWave = 0;
float HeightScale = 0.02;

glsl MaterialVertex {
  uniform mat4 mWV, mP, mTex0, mTex1;
  uniform vec4 vEyePos, AmbientColor, LightSpecular, vFog;
  uniform vec4 LightObj[52];
  uniform vec4 Material[5];
  uniform float Power;
  float LF(int i) { return LightObj[i >> 2][i & 3]; }
  vec3 LV(int i) { return vec3(LF(i), LF(i + 1), LF(i + 2)); }
  void main() {
    vec4 p = vec4(a_pos.xyz, 1.0);
    vec3 n = length(a_normal) > 0.0 ? normalize(a_normal) : vec3(0.0, 1.0, 0.0);
    vec3 toEye = normalize(vEyePos.xyz - p.xyz);
    vec3 diffuse = Material[3].rgb + AmbientColor.rgb * Material[1].rgb;
    vec3 specular = vec3(0.0);
    for (int k = 0; k < 8; ++k) {
      int b = k * 26;
      int type = floatBitsToInt(LF(b));
      if (type < 1 || type > 3) continue;
      vec3 toLight;
      float att = 1.0, shade;
      if (type == 3) {
        // Theta and Phi carry flags here: Theta weighs the lit term, Phi an unlit one.
        toLight = -LV(b + 16);
        shade = LF(b + 24) * max(dot(n, toLight), 0.0) + LF(b + 25);
      } else {
        vec3 d = LV(b + 13) - p.xyz;
        float dist = length(d);
        toLight = d / max(dist, 1e-6);
        att = 1.0 / max(LF(b + 21) + LF(b + 22) * dist + LF(b + 23) * dist * dist, 1e-6);
        if (type == 2) {
          float c = dot(-toLight, normalize(LV(b + 16)));
          float inner = cos(LF(b + 24) * 0.5), outer = cos(LF(b + 25) * 0.5);
          att *= clamp((c - outer) / max(inner - outer, 1e-6), 0.0, 1.0);
        }
        shade = max(dot(n, toLight), 0.0);
      }
      diffuse += (vec3(LF(b + 1), LF(b + 2), LF(b + 3)) * Material[0].rgb * shade +
                  vec3(LF(b + 9), LF(b + 10), LF(b + 11)) * Material[1].rgb) * att;
      if (Power > 0.0 && shade > 0.0)
        specular += vec3(LF(b + 5), LF(b + 6), LF(b + 7)) * pow(max(dot(n, normalize(toLight + toEye)), 0.0), Power) * att;
    }
    v_diffuse = vec4(diffuse, Material[0].a);
    v_specular = vec4(specular * LightSpecular.rgb, 0.0);
    vec4 view = p * mWV;
    // The device's fog is blended after the pixel code by this factor.
    v_fog = vFog.y != 0.0 ? clamp(vFog.x + view.z * vFog.y, 0.0, 1.0)
          : vFog.z != 0.0 ? (view.z <= vFog.x ? 1.0 : 0.0) : 1.0;
    v_tex0 = vec4(a_tex0.xy, 1.0, 0.0) * mTex0;
    v_tex1 = vec4(a_tex1.xy, 1.0, 0.0) * mTex1;
    v_tex2 = vec4(n, 0.0);
    v_tex3 = vec4(toEye, 0.0);
    v_tex4 = view * mP;
    gl_Position = d3d_position(v_tex4);
  }
};

// The maps' techniques share one picture of the surface: the decal lit by the vertex colours,
// shaded by the normal map, and (where given) the reflection and underwater pictures seen
// through the screen position, rippled by the normal map.
glsl MappedPixel {
  uniform sampler2D DecaleTex, NormalMap, ReflectMap, UnderMap;
  uniform bool ReflectEnable;
  uniform float Aspect, WaterWave, UnderWave, HeightScale;
  // Mode, from the technique: bit 0 parallax, bit 1 reflection, bit 2 water, bit 3 underwater.
  void main() {
    vec2 uv = v_tex0.xy;
    if ((Mode & 1) != 0) uv += (texture(NormalMap, uv).a - 0.5) * HeightScale * v_tex3.xy;
    vec3 bump = texture(NormalMap, uv).xyz * 2.0 - 1.0;
    vec4 t = texture(DecaleTex, uv);
    vec3 colour = t.rgb * v_diffuse.rgb * clamp(bump.z, 0.0, 1.0) + v_specular.rgb;
    vec2 screen = vec2(v_tex4.x / v_tex4.w * 0.5 + 0.5, 0.5 - v_tex4.y / v_tex4.w * 0.5);
    float facing = clamp(abs(dot(normalize(v_tex2.xyz), normalize(v_tex3.xyz))), 0.0, 1.0);
    if ((Mode & 2) != 0 && ReflectEnable) {
      vec2 ripple = (Mode & 4) != 0 ? bump.xy * WaterWave * vec2(Aspect, 1.0) : vec2(0.0);
      vec3 mirror = texture(ReflectMap, vec2(screen.x, 1.0 - screen.y) + ripple).rgb;
      colour = mix(colour, mirror, (Mode & 4) != 0 ? 1.0 - facing : 0.5);
    }
    if ((Mode & 8) != 0) {
      vec3 below = texture(UnderMap, screen + bump.xy * UnderWave).rgb;
      colour = mix(below, colour, (Mode & 2) != 0 ? 1.0 - facing : 0.5);
    }
    o_color = vec4(colour, t.a * v_diffuse.a);
  }
};

technique DefaultMap {
  pass P0 {
    VertexShader = MaterialVertex;
    PixelShader = glsl {
      uniform sampler2D DecaleTex;
      void main() {
        vec4 t = texture(DecaleTex, v_tex0.xy);
        o_color = vec4(t.rgb * v_diffuse.rgb + v_specular.rgb, t.a * v_diffuse.a);
      }
    };
  }
}
technique DefaultMap2 {
  pass P0 {
    VertexShader = MaterialVertex;
    PixelShader = glsl {
      uniform sampler2D DecaleTex;
      void main() {
        vec4 t = texture(DecaleTex, v_tex0.xy) * texture(s1, v_tex1.xy);
        o_color = vec4(t.rgb * v_diffuse.rgb + v_specular.rgb, t.a * v_diffuse.a);
      }
    };
  }
}
technique NormalMap {
  pass P0 {
    VertexShader = MaterialVertex;
    PixelShader = glsl { const int Mode = 0; } + MappedPixel;
  }
}
technique ParallaxMap {
  pass P0 {
    VertexShader = MaterialVertex;
    PixelShader = glsl { const int Mode = 1; } + MappedPixel;
  }
}
technique ReflectMap {
  pass P0 {
    VertexShader = MaterialVertex;
    PixelShader = glsl { const int Mode = 2; } + MappedPixel;
  }
}
technique WaterMap {
  pass P0 {
    VertexShader = MaterialVertex;
    PixelShader = glsl { const int Mode = 6; } + MappedPixel;
  }
}
technique UnderMap {
  pass P0 {
    VertexShader = MaterialVertex;
    PixelShader = glsl { const int Mode = 8; } + MappedPixel;
  }
}
technique WaterUnderMap {
  pass P0 {
    VertexShader = MaterialVertex;
    PixelShader = glsl { const int Mode = 14; } + MappedPixel;
  }
}
