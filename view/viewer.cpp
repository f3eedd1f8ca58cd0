// Viewer implementation lives here.
