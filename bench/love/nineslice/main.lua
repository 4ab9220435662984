-- Draws N nine-slice panels of 96x64 per frame from one 48x48 image with 16-pixel insets, as quads
-- in a SpriteBatch rebuilt every frame, and writes the time of every frame to a file.
-- Run as: love <this folder> <N> <frames> <output file> [stretch|tile]
--   stretch  nine quads a panel: corners as they are, edges and centre scaled
--   tile     24 unscaled quads a panel: edges and centre repeated (4 x 2 centre tiles)
-- The scene matches the C++ benchmark: same page pixels, same image, positions and sizes.

local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")

harness.exitOnError("nine-slice")

-- A 64x64 page, the 48x48 image at (8, 8): nine cells of their own colour, magenta around.
local function makePage()
    local data = love.image.newImageData(64, 64)
    data:mapPixel(function(x, y)
        if x >= 8 and x < 56 and y >= 8 and y < 56 then
            local cx, cy = math.floor((x - 8) / 16), math.floor((y - 8) / 16)
            return (40 + cx * 90) / 255, (40 + cy * 90) / 255, ((x - 8) * 5) / 255, 1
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
    local mode = args[4] or "stretch"
    if not n or not frames or not out or (mode ~= "stretch" and mode ~= "tile") then
        io.stderr:write("usage: love <folder> <panels> <frames> <output file> [stretch|tile]\n")
        os.exit(2)
    end

    local lg = love.graphics
    lg.setDefaultFilter("nearest", "nearest")
    local image = lg.newImage(makePage())
    local cells = {}
    for cy = 0, 2 do
        for cx = 0, 2 do
            cells[cy * 3 + cx] = lg.newQuad(8 + cx * 16, 8 + cy * 16, 16, 16, 64, 64)
        end
    end
    local perPanel = mode == "stretch" and 9 or 24
    local batch = lg.newSpriteBatch(image, math.max(n * perPanel, 1), "stream")

    local function panel(x, y)
        if mode == "stretch" then
            batch:add(cells[0], x, y)
            batch:add(cells[1], x + 16, y, 0, 4, 1)
            batch:add(cells[2], x + 80, y)
            batch:add(cells[3], x, y + 16, 0, 1, 2)
            batch:add(cells[4], x + 16, y + 16, 0, 4, 2)
            batch:add(cells[5], x + 80, y + 16, 0, 1, 2)
            batch:add(cells[6], x, y + 48)
            batch:add(cells[7], x + 16, y + 48, 0, 4, 1)
            batch:add(cells[8], x + 80, y + 48)
        else
            batch:add(cells[0], x, y)
            batch:add(cells[2], x + 80, y)
            batch:add(cells[6], x, y + 48)
            batch:add(cells[8], x + 80, y + 48)
            for i = 0, 3 do
                batch:add(cells[1], x + 16 + i * 16, y)
                batch:add(cells[7], x + 16 + i * 16, y + 48)
                for j = 0, 1 do
                    batch:add(cells[4], x + 16 + i * 16, y + 16 + j * 16)
                end
            end
            for j = 0, 1 do
                batch:add(cells[3], x, y + 16 + j * 16)
                batch:add(cells[5], x + 80, y + 16 + j * 16)
            end
        end
    end

    local function drawPanels()
        batch:clear()
        for i = 0, n - 1 do
            panel((i * 37) % 544, (i * 53) % 416)
        end
        lg.draw(batch)
    end

    return harness.loop(drawPanels, frames, out)
end
