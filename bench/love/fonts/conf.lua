-- A bare 640x480 window without vsync; no sound modules, so no audio device is needed.
function love.conf(t)
    t.identity = "loomcraft-font-bench"
    t.console = false
    t.accelerometerjoystick = false
    t.gammacorrect = false

    t.window.title = "fonts"
    t.window.width = 640
    t.window.height = 480
    t.window.vsync = 0
    t.window.resizable = false
    t.window.highdpi = false
    t.window.msaa = 0

    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.video = false
    t.modules.touch = false
end
