-- Draws N rotated 16x16 sprites per frame, each between setShader and setShader() with one send of
-- its tint, and writes the time of every frame to a file. Run as:
--   love <this folder> <N> <frames> <output file>
-- The scene matches the C++ benchmark: same page pixels, region, positions, angles, tints and the
-- same fragment work (texel times vertex colour times tint).

local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")

harness.exitOnError("shader")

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

local SHADER = [[
extern vec4 u_Tint;
vec4 effect(vec4 colour, Image page, vec2 uv, vec2 screen) {
    return Texel(page, uv) * colour * u_Tint;
}
]]

function love.run()
    local args = love.arg.parseGameArguments(arg)
    local n = tonumber(args[1])
    local frames = tonumber(args[2])
    local out = args[3]
    if not n or not frames or not out then
        io.stderr:write("usage: love <folder> <sprites> <frames> <output file>\n")
        os.exit(2)
    end

    local lg = love.graphics
    lg.setDefaultFilter("nearest", "nearest")
    local image = lg.newImage(makePage())
    local quad = lg.newQuad(16, 16, 16, 16, 64, 64)
    local shader = lg.newShader(SHADER)
    local rad = math.pi / 180

    local function drawSprites()
        for i = 0, n - 1 do
            lg.setShader(shader)
            shader:send("u_Tint", {1, 0.5 + 0.5 * (i % 2), 1, 1})
            lg.draw(image, quad, 8 + (i * 37) % 624, 8 + (i * 53) % 464, -((i * 7) % 360) * rad, 1, 1, 8, 8)
            lg.setShader()
        end
    end

    return harness.loop(drawSprites, frames, out)
end
