-- N particles of one system, stepped or drawn once a frame, with the time of every frame written to
-- a file. Run as:
--   love <this folder> <step|draw> <N> <frames> <output file>
-- The system matches the C++ benchmark: 16x16 white squares, random speeds and directions, gravity,
-- three colours with three alphas over a life longer than the run.

local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")

harness.exitOnError("particle")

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

    local function work()
        if mode == "step" then ps:update(1 / 30) else lg.draw(ps) end
    end
    local getTime = love.timer.getTime
    -- The step alone, as the engine's step row times it; a drawn frame whole.
    local function timed()
        local before = getTime()
        if mode == "step" then
            ps:update(1 / 30)
            local took = getTime() - before
            harness.frame(nil)
            return took
        end
        harness.frame(work)
        return getTime() - before
    end

    return harness.loop(work, frames, out, timed)
end
