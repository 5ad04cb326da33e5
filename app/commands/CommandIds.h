// Command, menu, pane and message numbers of the program. The image commands take their
// numbers from the engine's table, so the two cannot drift apart.
#pragma once

#include "processing/ImageCommands.h"

enum CommandId : int {
    // Standard commands.
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_DIRECT = 57608,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_FILE_MRU_LAST = 57624, // nine entries
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_EDIT_REDO = 57644,
    ID_WINDOW_NEW = 57648,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,

    // The program's commands; the image commands' numbers are the engine's.
    ID_VIEW_STRETCH = 32771,
    ID_ELLIPSE_TRANSFORM = int(ImageCommandId::EllipseTransform),
    ID_MIRROR = int(ImageCommandId::Mirror),
    ID_FLIP = int(ImageCommandId::Flip),
    ID_WINDOW_DUPLICATE = 32776,
    ID_NEGATIVE = int(ImageCommandId::Negative),
    ID_GRAY_SCALE = int(ImageCommandId::GrayScale),
    ID_ROTATE = int(ImageCommandId::Rotate),
    ID_VIEW_ZOOM_IN = 32786,
    ID_VIEW_ZOOM_OUT = 32787,
    ID_VIEW_NORMAL = 32788,
    ID_CAPTURE = 32789,
    ID_WINDOW_CLOSE_ALL = 32791,
    ID_SET_TRANSPARENCY = int(ImageCommandId::SetTransparency),
    ID_REMOVE_TRANSPARENCY = int(ImageCommandId::RemoveTransparency),
    ID_RESAMPLE = int(ImageCommandId::Resample),
    ID_DECREASE_BPP = int(ImageCommandId::DecreaseBpp),
    ID_INCREASE_BPP = int(ImageCommandId::IncreaseBpp),
    ID_OPTIONS = int(ImageCommandId::Options),
    ID_DITHER = int(ImageCommandId::Dither),
    ID_THRESHOLD = int(ImageCommandId::Threshold),
    ID_SPLIT_RGB = int(ImageCommandId::SplitRgb),
    ID_SPLIT_YUV = int(ImageCommandId::SplitYuv),
    ID_SPLIT_HSL = int(ImageCommandId::SplitHsl),
    ID_PSEUDO_COLORS = int(ImageCommandId::PseudoColors),
    ID_SPLIT_CHANNELS = 32804,
    ID_COLORIZE = int(ImageCommandId::Colorize),
    ID_LIGHTEN = int(ImageCommandId::Lighten),
    ID_DARKEN = int(ImageCommandId::Darken),
    ID_CONTRAST = int(ImageCommandId::Contrast),
    ID_EMBOSS = int(ImageCommandId::Emboss),
    ID_BLUR = int(ImageCommandId::Blur),
    ID_SOFTEN = int(ImageCommandId::Soften),
    ID_SHARPEN = int(ImageCommandId::Sharpen),
    ID_EDGE = int(ImageCommandId::Edge),
    ID_ERODE = int(ImageCommandId::Erode),
    ID_DILATE = int(ImageCommandId::Dilate),
    ID_SELECT_SOURCE = 32824,
    ID_ACQUIRE = 32825,
    ID_MENU_STYLE_DEFAULT = 32846,
    ID_MENU_STYLE_XP = 32847,
    ID_CROP = int(ImageCommandId::Crop),
    ID_ALPHA_REMOVE = int(ImageCommandId::AlphaRemove),
    ID_ALPHA_OPACITY = int(ImageCommandId::Opacity),
    ID_ALPHA_INVERT = int(ImageCommandId::AlphaInvert),
    ID_ALPHA_PALETTE_TOGGLE = int(ImageCommandId::ToggleAlphaPalette),
    ID_ALPHA_STRIP = int(ImageCommandId::AlphaStrip),
    ID_HOW_TO_USE = 32855,
    ID_CANCEL_OPERATION = 32856,
    ID_WATCH_FOLDER = 32857,
    // Browsing the folder of the active picture.
    ID_NEXT_PICTURE = 32860,
    ID_PREV_PICTURE = 32861,
    ID_FIRST_PICTURE = 32862,
    ID_LAST_PICTURE = 32863,
    // Fitting and full screen.
    ID_VIEW_FIT_WINDOW = 32864,
    ID_VIEW_FIT_LARGE = 32865,
    ID_VIEW_FULL_SCREEN = 32866,
};

// Menus: 128 without a document, 129 with one, 142 the view's context menu.
enum MenuId : int { IDR_MAINFRAME = 128, IDR_LUMACRTYPE = 129, IDR_POPUP_IMAGE = 142 };

// Status-bar panes.
enum StatusPane : int {
    PANE_PROMPT = 0,
    PANE_BLANK = 1,
    PANE_TIME = 2,
    PANE_SIZE = 3,
    PANE_CAPS = 4,
    PANE_NUM = 5,
    PANE_SCROLL = 6,
};

// The messages of a running operation to its document's first view, also the update hint that
// means the image was replaced or resized.
constexpr long WM_IMAGE_CHANGED = 1025;
constexpr long WM_IMAGE_PROGRESS = 1026;
