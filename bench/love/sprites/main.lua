-- Draws N rotated 16x16 sprites from one 64x64 texture page per frame and writes the time of
-- every frame to a file. Run as: love <this folder> <N> <frames> <output file> [draw|batch|text]
--   draw   one love.graphics.draw per sprite (batched by LOVE itself)
--   batch  the same sprites added to a SpriteBatch rebuilt every frame
--   text   N glyphs instead: lines of 50 through love.graphics.print in the default font
-- The scene matches the C++ benchmark: same page pixels, same region, positions and angles.

local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")

harness.exitOnError("sprite")

-- The same pixels as the C++ side: a 64x64 page, the sprite's 16x16 image at (16, 16), magenta
-- around it so that a wrong region shows.
local function makePage()
    local data = love.image.newImageData(64, 64)
    data:mapPixel(function(x, y)
        if x >= 16 and x < 32 and y >= 16 and y < 32 then
            return ((x - 16) * 16 + 8) / 255, ((y - 16) * 16 + 8) / 255, 200 / 255, 1
        end
        return 1, 0, 1, 1
    end)
    return data
end

function love.run()
    local args = love.arg.parseGameArguments(arg)
    local n = tonumber(args[1])
    local frames = tonumber(args[2])
    local out = args[3]
    local mode = args[4] or "draw"
    if not n or not frames or not out or (mode ~= "draw" and mode ~= "batch" and mode ~= "text") then
        io.stderr:write("usage: love <folder> <sprites> <frames> <output file> [draw|batch|text]\n")
        os.exit(2)
    end

    local lg = love.graphics
    lg.setDefaultFilter("nearest", "nearest")
    local image = lg.newImage(makePage())
    local quad = lg.newQuad(16, 16, 16, 16, 64, 64)
    local batch = mode == "batch" and lg.newSpriteBatch(image, math.max(n, 1), "stream") or nil
    local rad = math.pi / 180

    -- The engine turns counter-clockwise with y down, LOVE clockwise: the angle is negated.
    -- The same 50-glyph line as the C++ side, placed by the same formulas.
    local line = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"
    local lines = math.floor(n / 50)

    local function drawSprites()
        if mode == "text" then
            lg.setColor(1, 1, 1, 1)
            for i = 0, lines - 1 do
                lg.print(line, (i * 37) % 290, (i * 23) % 460)
            end
        elseif batch then
            batch:clear()
            for i = 0, n - 1 do
                batch:add(quad, 8 + (i * 37) % 624, 8 + (i * 53) % 464, -((i * 7) % 360) * rad, 1, 1, 8, 8)
            end
            lg.draw(batch)
        else
            for i = 0, n - 1 do
                lg.draw(image, quad, 8 + (i * 37) % 624, 8 + (i * 53) % 464, -((i * 7) % 360) * rad, 1, 1, 8, 8)
            end
        end
    end

    return harness.loop(drawSprites, frames, out)
end
