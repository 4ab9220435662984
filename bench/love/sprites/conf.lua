-- The window and modules every scene uses.
local harness = dofile(love.filesystem.getSource() .. "/../harness.lua")

function love.conf(t)
    harness.conf(t, "sprite", "sprites")
end
