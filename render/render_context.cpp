// Render context implementations live here.
