/**
 * Node geometry in world units (CSS pixels at zoom 1), shared by the scene that lays nodes out and the renderer
 * that draws them. Kept apart from the scene so the renderer needs nothing of the workflow model.
 */
export const NODE_WIDTH = 220;
export const NODE_HEADER_HEIGHT = 30;
export const NODE_PADDING = 8;
export const PORT_ROW_HEIGHT = 24;
