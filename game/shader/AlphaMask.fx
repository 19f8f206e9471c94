// Objects cut out by their texture's alpha, lit per vertex by one light (device light 0, sent
// in object space with the material's colours already applied).
float4x4 mWV;
float4x4 mP;
int LightType = 3;        // 1 point, 2 spot, 3 directional
float4 vLightDir;         // object space, normalised
float4 vLightPos;         // object space
float4 LightAtt;          // attenuation 0, 1, 2 and range
float4 LightDiffuse;      // light diffuse x material diffuse (alpha: the material's)
float4 LightAmbient;      // light ambient x material ambient
float4 LightSpecular;     // the material's specular colour
float Power;
float4 AmbientColor;      // the device's ambient x material ambient
texture DecaleTex;

technique AlphaMask {
  pass P0 {
    AlphaTestEnable = TRUE;
    AlphaFunc = GREATER;
    AlphaRef = 8;
    AlphaBlendEnable = TRUE;
    SrcBlend = SRCALPHA;
    DestBlend = INVSRCALPHA;
    VertexShader = glsl {
      uniform mat4 mWV;
      uniform mat4 mP;
      uniform int LightType;
      uniform vec4 vLightDir, vLightPos, LightAtt, LightDiffuse, LightAmbient, LightSpecular, AmbientColor;
      uniform float Power;
      void main() {
        vec4 p = vec4(a_pos.xyz, 1.0);
        vec3 n = normalize(a_normal);
        vec3 toLight = -vLightDir.xyz;
        float att = 1.0;
        if (LightType != 3) {
          vec3 d = vLightPos.xyz - p.xyz;
          float dist = length(d);
          toLight = d / max(dist, 1e-6);
          float den = LightAtt.x + LightAtt.y * dist + LightAtt.z * dist * dist;
          att = (LightAtt.w > 0.0 && dist > LightAtt.w) ? 0.0 : 1.0 / max(den, 1e-6);
        }
        float diffuse = max(dot(n, toLight), 0.0) * att;
        v_diffuse = vec4(AmbientColor.rgb + LightAmbient.rgb * att + LightDiffuse.rgb * diffuse, LightDiffuse.a);
        // The highlight is found in view space, where the eye is at the origin.
        vec3 nv = normalize((vec4(n, 0.0) * mWV).xyz);
        vec3 lv = normalize((vec4(toLight, 0.0) * mWV).xyz);
        vec3 ev = normalize(-(p * mWV).xyz);
        float spec = Power > 0.0 && diffuse > 0.0 ? pow(max(dot(nv, normalize(lv + ev)), 0.0), Power) : 0.0;
        v_specular = vec4(LightSpecular.rgb * spec * att, 0.0);
        v_tex0 = a_tex0;
        gl_Position = d3d_position(p * mWV * mP);
      }
    };
    PixelShader = glsl {
      uniform sampler2D DecaleTex;
      void main() {
        vec4 t = texture(DecaleTex, v_tex0.xy);
        o_color = vec4(t.rgb * v_diffuse.rgb + v_specular.rgb, t.a * v_diffuse.a);
      }
    };
  }
}
