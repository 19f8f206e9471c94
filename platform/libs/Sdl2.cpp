// Forwarders of the libSDL2-2.0.so.0 functions the program calls: the sound output and the game
// pads. Without the library SDL's start fails (-1), nothing opens, and the sound card and pads
// report it as they do when SDL finds no device.
#include <SDL2/SDL.h>

#include "platform/sys/LazyLibrary.h"

namespace {
#define VG_SDL_STRING(x) #x
#define VG_SDL_VALUE(x) VG_SDL_STRING(x)
// Every SDL 2 release keeps the file of the 2.0 series.
sys::LazyLibrary g_lib("libSDL" VG_SDL_VALUE(SDL_MAJOR_VERSION) "-2.0.so.0");
}  // namespace

// SDL's own answer for each failure: -1 or an id of 0, null, false, zero values.
#define VG_SDL(ret, name, params, args, failure) VG_LAZY_FUNCTION(g_lib, ret, name, params, args, failure)

VG_SDL(int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
VG_SDL(void, SDL_QuitSubSystem, (Uint32 flags), (flags), )
VG_SDL(const char*, SDL_GetError, (void), (), "")
VG_SDL(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value), SDL_FALSE)
VG_SDL(void, SDL_GetVersion, (SDL_version * ver), (ver), )

// Sound output.
VG_SDL(SDL_AudioDeviceID, SDL_OpenAudioDevice,
       (const char* device, int iscapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
        int allowed_changes),
       (device, iscapture, desired, obtained, allowed_changes), 0)
VG_SDL(void, SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on), )
VG_SDL(void, SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev), )
VG_SDL(const char*, SDL_GetCurrentAudioDriver, (void), (), nullptr)

// Joysticks.
VG_SDL(int, SDL_JoystickEventState, (int state), (state), -1)
VG_SDL(void, SDL_JoystickUpdate, (void), (), )
VG_SDL(int, SDL_NumJoysticks, (void), (), -1)
VG_SDL(SDL_JoystickID, SDL_JoystickGetDeviceInstanceID, (int device_index), (device_index), -1)
VG_SDL(SDL_JoystickGUID, SDL_JoystickGetDeviceGUID, (int device_index), (device_index), SDL_JoystickGUID{})
VG_SDL(const char*, SDL_JoystickNameForIndex, (int device_index), (device_index), nullptr)
VG_SDL(SDL_JoystickType, SDL_JoystickGetDeviceType, (int device_index), (device_index),
       SDL_JOYSTICK_TYPE_UNKNOWN)
VG_SDL(SDL_Joystick*, SDL_JoystickOpen, (int device_index), (device_index), nullptr)
VG_SDL(void, SDL_JoystickClose, (SDL_Joystick * joystick), (joystick), )
VG_SDL(SDL_bool, SDL_JoystickGetAttached, (SDL_Joystick * joystick), (joystick), SDL_FALSE)
VG_SDL(int, SDL_JoystickNumAxes, (SDL_Joystick * joystick), (joystick), -1)
VG_SDL(int, SDL_JoystickNumButtons, (SDL_Joystick * joystick), (joystick), -1)
VG_SDL(int, SDL_JoystickNumHats, (SDL_Joystick * joystick), (joystick), -1)
VG_SDL(Sint16, SDL_JoystickGetAxis, (SDL_Joystick * joystick, int axis), (joystick, axis), 0)
VG_SDL(Uint8, SDL_JoystickGetButton, (SDL_Joystick * joystick, int button), (joystick, button), 0)
VG_SDL(Uint8, SDL_JoystickGetHat, (SDL_Joystick * joystick, int hat), (joystick, hat), SDL_HAT_CENTERED)

// Game controllers.
VG_SDL(int, SDL_GameControllerEventState, (int state), (state), -1)
VG_SDL(SDL_bool, SDL_IsGameController, (int joystick_index), (joystick_index), SDL_FALSE)
VG_SDL(const char*, SDL_GameControllerNameForIndex, (int joystick_index), (joystick_index), nullptr)
VG_SDL(SDL_GameController*, SDL_GameControllerOpen, (int joystick_index), (joystick_index), nullptr)
VG_SDL(void, SDL_GameControllerClose, (SDL_GameController * gamecontroller), (gamecontroller), )
VG_SDL(SDL_Joystick*, SDL_GameControllerGetJoystick, (SDL_GameController * gamecontroller), (gamecontroller),
       nullptr)
VG_SDL(Sint16, SDL_GameControllerGetAxis, (SDL_GameController * gamecontroller, SDL_GameControllerAxis axis),
       (gamecontroller, axis), 0)
VG_SDL(Uint8, SDL_GameControllerGetButton,
       (SDL_GameController * gamecontroller, SDL_GameControllerButton button), (gamecontroller, button), 0)
