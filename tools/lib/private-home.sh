# Sourced by the scripts that play the release build (tools/framecost, bench/memory): a
# throw-away home below DIR whose settings answer the network question and keep the screen
# size asked for, and whose documents folder is DIR/home/Documents.
#   make_private_home DIR WIDTH HEIGHT
make_private_home() {
  local t=$1 width=$2 height=$3
  local settings="$t/config/QuorvaneWorks/velmor_g_trial/registry.ini"
  mkdir -p "$t/home/Documents" "$(dirname "$settings")"
  printf '[Software\\QuorvaneWorks\\velmor_g_trial\\main]\nConnectNetwork=dword:00000000\nAutoUpdate=dword:00000000\nScreenWidth=dword:%08x\nScreenHeight=dword:%08x\n' \
    "$width" "$height" > "$settings"
  chmod 600 "$settings"
  printf 'XDG_DOCUMENTS_DIR="%s/home/Documents"\n' "$t" > "$t/config/user-dirs.dirs"
}
