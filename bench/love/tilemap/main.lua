-- Draws a 200 x 200 map of 16-pixel tiles through two views side by side each frame and writes
-- the time of every frame to a file. Run as: love <this folder> <frames> <output file>
-- The map is one SpriteBatch of every tile, built once, drawn twice: each view is a scissor and a
-- translation. The scene matches the C++ benchmark: same page, same cells, same view rectangles.

local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")
local MAP = 200
local TILE = 16

harness.exitOnError("tilemap")

-- The same page as the C++ side: 4 x 4 tiles of 16 pixels, each its own colour.
local function makePage()
    local data = love.image.newImageData(64, 64)
    data:mapPixel(function(x, y)
        local t = math.floor(y / TILE) * 4 + math.floor(x / TILE)
        return (t * 16 + 8) / 255, ((x % TILE) * 16) / 255, ((y % TILE) * 16) / 255, 1
    end)
    return data
end

-- Cell (x, y) holds tile 1 + (x * 7 + y * 13) % 15, as on the C++ side.
local function cell(x, y)
    return 1 + (x * 7 + y * 13) % 15
end

-- The two views: room rectangles shown in the left and right halves of the window.
local VIEWS = {
    {rx = 100, ry = 60, px = 0, py = 0, w = 320, h = 480},
    {rx = 1700, ry = 1500, px = 320, py = 0, w = 320, h = 480},
}

function love.run()
    local args = love.arg.parseGameArguments(arg)
    local frames = tonumber(args[1])
    local out = args[2]
    if not frames or not out then
        io.stderr:write("usage: love <folder> <frames> <output file>\n")
        os.exit(2)
    end

    local lg = love.graphics
    lg.setDefaultFilter("nearest", "nearest")
    local image = lg.newImage(makePage())
    local quads = {}
    for t = 0, 15 do
        quads[t] = lg.newQuad((t % 4) * TILE, math.floor(t / 4) * TILE, TILE, TILE, 64, 64)
    end
    local batch = lg.newSpriteBatch(image, MAP * MAP, "static")
    for y = 0, MAP - 1 do
        for x = 0, MAP - 1 do
            batch:add(quads[cell(x, y)], x * TILE, y * TILE)
        end
    end

    local function drawViews()
        for _, v in ipairs(VIEWS) do
            lg.setScissor(v.px, v.py, v.w, v.h)
            lg.origin()
            lg.translate(v.px - v.rx, v.py - v.ry)
            lg.draw(batch)
        end
        lg.setScissor()
        lg.origin()
    end

    return harness.loop(drawViews, frames, out)
end
