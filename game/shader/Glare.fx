// A glare: the texture added over what is drawn.
texture DecaleTex;

technique Glare {
  pass P0 {
    AlphaBlendEnable = TRUE;
    SrcBlend = SRCALPHA;
    DestBlend = ONE;
    ZWriteEnable = FALSE;
    PixelShader = glsl {
      uniform sampler2D DecaleTex;
      void main() { o_color = texture(DecaleTex, v_tex0.xy) * v_diffuse; }
    };
  }
}
