-- Draws N glyphs a frame of a TrueType font at 16 pixels and writes the time of every frame to a
-- file. Run as: love <this folder> <N> <frames> <output file> <font file> [print|text]
--   print  lines of 50 glyphs through love.graphics.print
--   text   the same lines held in one Text object, set once and drawn every frame
-- The lines and their places are those of the C++ benchmark.

local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")

harness.exitOnError("font")

function love.run()
    local args = love.arg.parseGameArguments(arg)
    local n = tonumber(args[1])
    local frames = tonumber(args[2])
    local out = args[3]
    local fontFile = args[4]
    local mode = args[5] or "print"
    if not n or not frames or not out or not fontFile or (mode ~= "print" and mode ~= "text") then
        io.stderr:write("usage: love <folder> <glyphs> <frames> <output file> <font file> [print|text]\n")
        os.exit(2)
    end

    local lg = love.graphics
    local handle = assert(io.open(fontFile, "rb"))
    local bytes = handle:read("*a")
    handle:close()
    local data = love.filesystem.newFileData(bytes, "font.ttf")
    local font = lg.newFont(data, 16)
    lg.setFont(font)

    local line = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"
    local lines = math.floor(n / 50)
    local text = nil
    if mode == "text" then
        text = lg.newText(font)
        for i = 0, lines - 1 do
            text:add(line, (i * 37) % 290, (i * 23) % 460)
        end
    end

    local function drawText()
        lg.setColor(1, 1, 1, 1)
        if text then
            lg.draw(text)
        else
            for i = 0, lines - 1 do
                lg.print(line, (i * 37) % 290, (i * 23) % 460)
            end
        end
    end

    return harness.loop(drawText, frames, out)
end
