-- Poses and draws N skeletons per frame: 30 bones in a tree (parent (i - 1) / 3), each turning
-- from its setup angle by 30 degrees over a looping second, and 20 region attachments of 8x8 on
-- bones 10..29, drawn as quads of one 32x32 page in a SpriteBatch rebuilt every frame; writes the
-- time of every frame to a file.
-- Run as: love <this folder> <N> <frames> <output file>
-- The scene matches the C++ benchmark: same hierarchy, keys, attachments, positions and timing.

local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")
local BONES, FIRST_SLOT_BONE = 30, 10

harness.exitOnError("skeleton")

function love.run()
    local args = love.arg.parseGameArguments(arg)
    local n = tonumber(args[1])
    local frames = tonumber(args[2])
    local out = args[3]
    if not n or not frames or not out then
        io.stderr:write("usage: love <folder> <skeletons> <frames> <output file>\n")
        os.exit(2)
    end

    local lg = love.graphics
    lg.setDefaultFilter("nearest", "nearest")
    local data = love.image.newImageData(32, 32)
    data:mapPixel(function(x, y) return x / 31, y / 31, 0.5, 1 end)
    local image = lg.newImage(data)
    local quad = lg.newQuad(0, 0, 8, 8, 32, 32)
    local batch = lg.newSpriteBatch(image, math.max(n * (BONES - FIRST_SLOT_BONE), 1), "stream")

    -- Setup pose: bone i hangs off (i - 1) / 3, 8 along, turned 10 * (i % 5) degrees.
    local parent, setupRot = {}, {}
    for i = 0, BONES - 1 do
        parent[i] = i == 0 and -1 or math.floor((i - 1) / 3)
        setupRot[i] = 10 * (i % 5)
    end
    local a, b, c, d, wx, wy = {}, {}, {}, {}, {}, {}
    local rad = math.pi / 180

    local function pose(t, x, y)
        for i = 0, BONES - 1 do
            -- Two rotate keys: 0 at 0 s, 30 at 1 s, linear; the root takes the instance's angle.
            local r = i == 0 and 0 or (setupRot[i] + 30 * t) * rad
            local cr, sr = math.cos(r), math.sin(r)
            local la, lb, lc, ld = cr, -sr, sr, cr
            local p = parent[i]
            if p < 0 then
                a[i], b[i], c[i], d[i] = la, lb, -lc, -ld -- y points down
                wx[i], wy[i] = x, y
            else
                local bx, by = i == 0 and 0 or 8, 0
                wx[i] = a[p] * bx + b[p] * by + wx[p]
                wy[i] = c[p] * bx + d[p] * by + wy[p]
                a[i], b[i] = a[p] * la + b[p] * lc, a[p] * lb + b[p] * ld
                c[i], d[i] = c[p] * la + d[p] * lc, c[p] * lb + d[p] * ld
            end
        end
        for i = FIRST_SLOT_BONE, BONES - 1 do
            -- The region's centre 4 along its bone, drawn turned with the bone.
            local cx, cy = a[i] * 4 + wx[i], c[i] * 4 + wy[i]
            batch:add(quad, cx, cy, math.atan2(c[i], a[i]), 1, 1, 4, 4)
        end
    end

    local frameIndex = 0
    local function drawSkeletons()
        batch:clear()
        local t = (frameIndex % 30) / 30
        for k = 0, n - 1 do
            pose(t, 40 + (k * 37) % 560, 40 + (k * 53) % 400)
        end
        lg.draw(batch)
        frameIndex = frameIndex + 1
    end

    return harness.loop(drawSkeletons, frames, out)
end
