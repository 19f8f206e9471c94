# shellcheck shell=bash disable=SC2034  # the variables are read by the scripts that source this
# Sourced by the scripts that play the release build (tools/framecost, bench/memory): the
# sound a player's machine gives the game. Where a sound server or a sound card is there,
# SDL picks its driver as it would for a player; elsewhere its disk driver into /dev/null,
# which takes the mixed sound at the pace a card would. Sets `sound_env` (variables for env)
# and `sound_name` (for the scripts' first line).
#   choose_sound_driver
choose_sound_driver() {
  local run=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  if [[ -n ${PULSE_SERVER:-} || -S $run/pulse/native || -S $run/pipewire-0 || -d /dev/snd ]]; then
    sound_env=()
    sound_name="the system's"
  else
    sound_env=(SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null)
    sound_name="no sound server or card: SDL's disk driver"
  fi
}
