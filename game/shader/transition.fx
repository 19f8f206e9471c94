// The scenario's rule transition. The layer's own alpha (raised from 0 to 1 by an alpha
// effect) is the progress; the rule picture on stage 1 says where the layer appears first
// (where its alpha is highest); Smooth is the width of the soft edge between shown and not
// yet shown, as a fraction of the rule's range.
float Smooth = 0.5;

technique universal {
  pass P0 {
    AlphaBlendEnable = TRUE;
    SrcBlend = SRCALPHA;
    DestBlend = INVSRCALPHA;
    Sampler1.MinFilter = LINEAR;
    Sampler1.MagFilter = LINEAR;
    Sampler1.AddressU = CLAMP;
    Sampler1.AddressV = CLAMP;
    PixelShader = glsl {
      uniform float Smooth;
      void main() {
        // A colour field has no picture: its vertex colour alone is the layer.
        vec4 layer = (d3d_textured & 1) != 0 ? texture(s0, v_tex0.xy) : vec4(1.0);
        float rule = texture(s1, v_tex0.xy).a;
        float edge = max(Smooth, 0.001);
        float progress = v_diffuse.a * (1.0 + edge);
        float shown = clamp((progress - (1.0 - rule)) / edge, 0.0, 1.0);
        o_color = vec4(layer.rgb * v_diffuse.rgb, layer.a * shown);
      }
    };
  }
}
