/**
 * The numbers the canvas draws with. Lengths are world units (CSS pixels at zoom 1) unless the name ends in `_PX`:
 * those are screen pixels and are divided by the scale where they are drawn, so lines and glows keep their size
 * at every zoom. Colours here are the few that are not theme tokens.
 */

// ---- text -------------------------------------------------------------------------------------------------------

export const NODE_FONT_TITLE = '600 12px Nunito, system-ui, sans-serif';
export const NODE_FONT_BADGE = '600 8px Nunito, system-ui, sans-serif';
export const NODE_FONT_ROW = '12px Nunito, system-ui, sans-serif';
export const NODE_FONT_TYPE = '11px Consolas, "Cascadia Code", "SF Mono", Menlo, monospace';
export const EDGE_LABEL_FONT = '700 9.5px Nunito, system-ui, sans-serif';
/** Font sizes of the glyphs drawn in a node's icon font (the node icon) and in badges (transport, skills). */
export const NODE_ICON_SIZE = 12;
export const BADGE_GLYPH_SIZE = 9;
/** Text widths remembered before the cache starts over. */
export const MEASURE_CACHE_LIMIT = 20000;

// ---- node box ---------------------------------------------------------------------------------------------------

export const NODE_CORNER_RADIUS = 8;
export const NODE_DIVIDER_PX = 1;
export const NODE_BORDER_PX = 1;
export const NODE_BORDER_SELECTED_PX = 2;
/** Centre of the node icon from the node's left edge; it sits on the header's middle line. */
export const NODE_ICON_X = 18;
export const NODE_ICON_ALPHA = 0.55;
/** Left edge of the title, and the room it leaves before the badges. */
export const NODE_TITLE_X = 35;
export const NODE_TITLE_GAP = 6;
/** Port names and types sit this far inside the node's sides. */
export const ROW_TEXT_INSET = 12;

// ---- header badges (kind, transport, skill count) --------------------------------------------------------------

export const BADGE_HEIGHT = 13;
export const BADGE_RADIUS = 4;
/** Text inset on either side of a badge. */
export const BADGE_PADDING = 4;
/** The kind badge's distance from the node's right edge, and the gap between the skill and kind badges. */
export const BADGE_RIGHT_INSET = 8;
export const BADGE_GAP = 4;
/** Room for the transport glyph before the kind text. */
export const TRANSPORT_GLYPH_WIDTH = 10;
/** The skill glyph and the gap after it, before the count. */
export const SKILL_GLYPH_WIDTH = 9;
export const SKILL_GLYPH_GAP = 3;
export const BADGE_TINT_ALPHA = 0.14;

// ---- ports ------------------------------------------------------------------------------------------------------

export const PORT_RADIUS = 4.5;
export const PORT_RING_PX = 1.5;

// ---- outlines around a node -------------------------------------------------------------------------------------

/** The dashed warning or error outline: gap outside the box, corner radius, dash pattern and width. */
export const OUTLINE_GAP = 2;
export const OUTLINE_RADIUS = 9;
export const OUTLINE_DASH_PX = 5;
export const OUTLINE_SPACE_PX = 3;
export const OUTLINE_PX = 1.5;
/** Anti-aliasing reaches about this far beyond a drawn edge. */
export const SMOOTHING_PX = 2;

// ---- run visuals ------------------------------------------------------------------------------------------------

/** The run-state ring: gap outside the box, corner radius, width. */
export const RUN_STATE_GAP = 3;
export const RUN_STATE_RADIUS = 10;
export const RUN_STATE_PX = 2.5;
/** A settled state's ring, and a live one's pulse between MIN and MIN + DEPTH (milliseconds per radian). */
export const RUN_STATE_ALPHA = 0.9;
export const RUN_PULSE_MIN_ALPHA = 0.55;
export const RUN_PULSE_DEPTH = 0.45;
export const RUN_PULSE_MS = 420;
/** Glow blur of a settled and of a live ring. */
export const RUN_GLOW_PX = 8;
export const RUN_GLOW_LIVE_PX = 16;
/** The breakpoint dot left of the header, and how far its drawing reaches left of the box. */
export const BREAKPOINT_RADIUS = 4.5;
export const BREAKPOINT_OFFSET = 9;
export const BREAKPOINT_RING_PX = 1.5;
export const BREAKPOINT_REACH = 14;
/** The marching dashes of an active wire: dash, space, width, speed (pixels per millisecond), glow. */
export const ACTIVE_WIRE_DASH_PX = 12;
export const ACTIVE_WIRE_SPACE_PX = 9;
export const ACTIVE_WIRE_PX = 2.75;
export const ACTIVE_WIRE_SPEED = 0.035;
export const ACTIVE_WIRE_GLOW_PX = 10;
/** The dash offset wraps here, so a long session does not lose its float precision. */
export const DASH_OFFSET_WRAP = 1e6;

// ---- edge labels ------------------------------------------------------------------------------------------------

/** Labels show above this scale. */
export const EDGE_LABEL_MIN_SCALE = 0.5;
/** The pill, in screen pixels: height, corner radius, smallest width, text padding (both sides), border. */
export const EDGE_LABEL_HEIGHT = 16;
export const EDGE_LABEL_RADIUS = 8;
export const EDGE_LABEL_MIN_WIDTH = 16;
export const EDGE_LABEL_PADDING = 12;
export const EDGE_LABEL_BORDER = 1;
/** A label whose centre is further than this outside the canvas is not drawn. */
export const EDGE_LABEL_CULL_X = 200;
export const EDGE_LABEL_CULL_Y = 20;
export const EDGE_LABEL_SELECTED_TEXT = '#ffffff';

// ---- wires ------------------------------------------------------------------------------------------------------

export const WIRE_PX = 1.5;
export const TOOLS_WIRE_DASH_PX = 6;
export const TOOLS_WIRE_SPACE_PX = 5;
export const TOOLS_WIRE_ALPHA = 0.55;
export const SELECTED_WIRE_PX = 2.5;
export const HOVERED_WIRE_ALPHA = 0.9;
export const PENDING_WIRE_PX = 2;
/** Wires are cut to the view grown by this much, which covers line caps and glows. */
export const WIRE_CLIP_PAD_PX = 40;
/** Wires are looked up in the view grown by this much, which covers their stroke. */
export const WIRE_QUERY_PAD_PX = 12;
/** A cut curve is split into this many pieces per view size, within these bounds. */
export const WIRE_PIECES_PER_VIEW = 4;
export const WIRE_PIECES_MIN = 4;
export const WIRE_PIECES_MAX = 256;

// ---- box select -------------------------------------------------------------------------------------------------

export const SELECTION_RECT_FILL = 'rgba(99,102,241,0.12)';
export const SELECTION_RECT_STROKE = 'rgba(129,140,248,0.9)';
export const SELECTION_RECT_PX = 1;

// ---- grid -------------------------------------------------------------------------------------------------------

/** Dots fade in from this scale over this range of scales. */
export const GRID_FADE_START = 0.35;
export const GRID_FADE_RANGE = 0.15;
export const GRID_DOT_RADIUS_PX = 1;
/** The lens around the cursor: radius, how far dots are pulled outwards (of the spacing), largest dot radius. */
export const LENS_RADIUS_PX = 120;
export const LENS_PULL = 0.18;
export const LENS_DOT_RADIUS_PX = 2.2;
/** Dot radii beyond the lens that the kept grid picture is restored over, and the dots are looked up in. */
export const LENS_ERASE_MARGIN = 3;
/** Sub-pixel row positions the grid rows are drawn at: a row lands within 1/16 of a device pixel of its place. */
export const GRID_PHASES = 8;
/** Blank device pixels beside a prepared row of dots. */
export const GRID_ROW_SPARE = 3;

// ---- kept pictures ----------------------------------------------------------------------------------------------

/** Nodes are looked up for a pan strip in the strip grown by this much, which covers their reach. */
export const NODE_STRIP_PAD = 20;
export const NODE_STRIP_PAD_PX = 40;
/** How far, in device pixels, the kept wires and nodes pictures reach beyond the canvas on every side. */
export const PICTURE_MARGIN_PX = 128;
/** A pan is whole when it is within this of a whole device pixel. */
export const WHOLE_PIXEL_TOLERANCE = 1e-6;
/** A change of scale this soon after the one before continues a zoom; once the scale rests this long, it ended. */
export const ZOOM_SETTLE_MS = 150;
/** During a zoom a kept picture is scaled by at most this factor either way before it is redrawn... */
export const ZOOM_SCALED_REACH = 1.6;
/** ...and only while, scaled, it still covers this share of the canvas. */
export const ZOOM_MIN_COVER = 0.5;

// ---- node runs --------------------------------------------------------------------------------------------------

/** Cell size of the overlap walk, and the most cells one node may cover before it gets a run of its own. */
export const RUN_CELL_SIZE = 320;
export const RUN_MAX_CELLS = 64;

// ---- minimap ----------------------------------------------------------------------------------------------------

/** The nodes' box grows by this share of its size plus this margin on every side. */
export const MINIMAP_GROWTH = 0.06;
export const MINIMAP_MARGIN = 80;
/** Smallest drawn node (minimap pixels), node alpha, the view rectangle's fill alpha and border. */
export const MINIMAP_MIN_NODE = 1.5;
export const MINIMAP_NODE_ALPHA = 0.85;
export const MINIMAP_VIEW_ALPHA = 0.1;
export const MINIMAP_VIEW_BORDER = 1.5;
