-- N particles of one system, stepped or drawn once a frame, with the time of every frame written to
-- a file. Run as:
--   love <this folder> <step|draw> <N> <frames> <output file>
-- The system matches the C++ benchmark: 16x16 white squares, random speeds and directions, gravity,
-- three colours with three alphas over a life longer than the run.

local WARMUP_FRAMES = 10
local EMPTY_FRAMES = 30

function love.errorhandler(message)
    io.stderr:write("love particle bench: ", tostring(message), "\n", debug.traceback(), "\n")
    os.exit(3)
end

function love.run()
    local args = love.arg.parseGameArguments(arg)
    local mode = args[1]
    local n = tonumber(args[2])
    local frames = tonumber(args[3])
    local out = args[4]
    if (mode ~= "step" and mode ~= "draw") or not n or not frames or not out then
        io.stderr:write("usage: love <folder> <step|draw> <particles> <frames> <output file>\n")
        os.exit(2)
    end

    local lg = love.graphics
    local data = love.image.newImageData(16, 16)
    data:mapPixel(function() return 1, 1, 1, 1 end)
    local image = lg.newImage(data)
    local ps = lg.newParticleSystem(image, n)
    ps:setParticleLifetime(1000000, 1000000)
    ps:setEmissionRate(0)
    ps:setSpeed(30, 90)
    ps:setSpread(2 * math.pi)
    ps:setLinearAcceleration(0, 3, 0, 3)
    ps:setColors(1, 0, 0, 1, 0, 1, 0, 0.5, 0, 0, 1, 0)
    ps:setPosition(320, 240)
    ps:emit(n)
    ps:update(1 / 30)

    local function frame(work)
        love.event.pump()
        for name in love.event.poll() do
            if name == "quit" then os.exit(4) end
        end
        lg.origin()
        lg.clear(0, 0, 0, 1)
        if work then
            if mode == "step" then ps:update(1 / 30) else lg.draw(ps) end
        end
        lg.present()
    end

    return function()
        local getTime = love.timer.getTime
        for _ = 1, WARMUP_FRAMES do frame(false) end
        local start = getTime()
        for _ = 1, EMPTY_FRAMES do frame(false) end
        local empty = (getTime() - start) / EMPTY_FRAMES

        for _ = 1, WARMUP_FRAMES do frame(true) end
        local times = {}
        for f = 1, frames do
            if mode == "step" then
                -- The step alone, as the engine's step row times it.
                local before = getTime()
                ps:update(1 / 30)
                times[f] = getTime() - before
                frame(false)
            else
                local before = getTime()
                frame(true)
                times[f] = getTime() - before
            end
        end

        local file = assert(io.open(out, "w"))
        file:write(string.format("renderer %s\n", select(4, lg.getRendererInfo())))
        file:write(string.format("empty %.9f\n", empty))
        for f = 1, frames do
            file:write(string.format("frame %.9f\n", times[f]))
        end
        file:close()
        return 0
    end
end
