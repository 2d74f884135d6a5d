#pragma once
// The command ids of the main menu and the node context menu. The desktop program attaches them
// to its menu items; the command line names the same commands by these ids when it asks the menu
// rules whether a command is available.
enum CommandId {
    cmdExit = 40003,
    cmdAbout = 40005,
    cmdNewWorkspace = 40011,
    cmdOpenWorkspace = 40012,
    cmdCloseWorkspace = 40019,
    cmdNewLRGBStack = 40040,
    cmdNewLuminanceStack = 40041,
    cmdNewRGBStack = 40042,
    cmdNewOneShotColorStack = 40043,
    cmdAddImages = 40044,
    cmdSaveImageAs = 40045,
    cmdProperties = 40046,
    cmdDeleteImage = 40048,
    cmdNewFlatFrame = 40051,
    cmdRefresh = 40053,
    cmdZoom25 = 40060,
    cmdZoom50 = 40061,
    cmdZoom100 = 40062,
    cmdZoom200 = 40063,
    cmdZoom400 = 40064,
    cmdNewRedStack = 40072,
    cmdNewGreenStack = 40073,
    cmdNewBlueStack = 40074,
    cmdShowStars = 40076,
    cmdInvertColors = 40078,
    cmdShowGradient = 40079,
    cmdNewBiasGroup = 40090,
    cmdNewDarksGroup = 40091,
};
