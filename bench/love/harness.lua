-- What every LÖVE scene shares: errors end the process, a frame clears, draws and presents, and
-- the run writes the renderer, one frame's draw calls, an empty frame's time and the time of every
-- frame to the output file. A scene loads it with
--   local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")

local harness = {}

local WARMUP_FRAMES = 10
local EMPTY_FRAMES = 30

-- Errors end the process at once; the default handler would wait for a window event forever.
function harness.exitOnError(name)
    function love.errorhandler(message)
        io.stderr:write("love ", name, " bench: ", tostring(message), "\n", debug.traceback(), "\n")
        os.exit(3)
    end
end

-- A bare 640x480 window without vsync; no sound modules, so no audio device is needed.
function harness.conf(t, name, title)
    t.identity = "loomcraft-" .. name .. "-bench"
    t.console = false
    t.accelerometerjoystick = false
    t.gammacorrect = false

    t.window.title = title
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

-- One frame: events polled (a quit ends the process), the screen cleared, the scene drawn when
-- given, presented.
function harness.frame(draw)
    love.event.pump()
    for name in love.event.poll() do
        if name == "quit" then os.exit(4) end
    end
    local lg = love.graphics
    lg.origin()
    lg.clear(0, 0, 0, 1)
    if draw then draw() end
    lg.present()
end

-- The function love.run returns: warm-up frames, the empty frames timed, warm-up frames of the
-- scene, then `frames` frames of it timed from one to the next, one more frame's draw calls read
-- after the automatic batch is flushed, and everything written to `out`. A scene that times its
-- frames its own way gives `timed`, a function returning one frame's time; its draw calls are not
-- counted.
function harness.loop(draw, frames, out, timed)
    return function()
        local lg = love.graphics
        local getTime = love.timer.getTime
        for _ = 1, WARMUP_FRAMES do harness.frame(nil) end
        local start = getTime()
        for _ = 1, EMPTY_FRAMES do harness.frame(nil) end
        local empty = (getTime() - start) / EMPTY_FRAMES

        for _ = 1, WARMUP_FRAMES do harness.frame(draw) end
        local times = {}
        local drawcalls = nil
        if timed then
            for f = 1, frames do times[f] = timed() end
        else
            local last = getTime()
            for f = 1, frames do
                harness.frame(draw)
                local now = getTime()
                times[f] = now - last
                last = now
            end
            lg.origin()
            lg.clear(0, 0, 0, 1)
            draw()
            lg.flushBatch()
            drawcalls = lg.getStats().drawcalls
            lg.present()
        end

        local file = assert(io.open(out, "w"))
        file:write(string.format("renderer %s\n", select(4, lg.getRendererInfo())))
        if drawcalls then file:write(string.format("drawcalls %d\n", drawcalls)) end
        file:write(string.format("empty %.9f\n", empty))
        for f = 1, frames do
            file:write(string.format("frame %.9f\n", times[f]))
        end
        file:close()
        return 0
    end
end

return harness
