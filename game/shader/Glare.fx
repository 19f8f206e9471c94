// A glare: the texture added over what is drawn.
texture DecaleTex;

technique Glare {
  pass P0 {
    AlphaBlendEnable = TRUE;
    SrcBlend = SRCALPHA;
    DestBlend = ONE;
    ZWriteEnable = FALSE;
    FogEnable = FALSE;        // fogged, an added glare would add the fog colour
    PixelShader = glsl {
      uniform sampler2D DecaleTex;
      void main() { o_color = texture(DecaleTex, v_tex0.xy) * v_diffuse; }
    };
  }
}
