-- epilogue.scb (shipped precompiled by luac5.1): the last scene before the ending.

function _epilogue_jump_(label)
  scene_enter("epilogue", label, function(label)
    _stand("s_ren", 3, -1, 0)
    say(1, CHARACTERS.ren, [[Ç∂Ç·Ç†ÅAÇ‹ÇΩñæì˙ÅB]], "f_ren", "ma_0002")
    _stopmusic()
    _curtain(true, 0.5)
    wait(0.5)
    _curtain(false, 0.5)
    SetVar("EpilogueSeen", 1)
    return "r"
  end)
end

function _epilogue_loop_(label)
  return scene_step("epilogue")
end
