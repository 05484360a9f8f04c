#include "VideoCodecTables.h"

#include "FCPFourcc.h"

#include <iterator>

// f:                                  -  1    2    3    4    5    6    7    8
const Mpeg2HdRow kMpeg2HdRows[] = {
    {.width = 1280, .height = 720, .interlaced = {0, '4', '4', '5', '1', '1', 'a', '9', '9'},
     .progressive = {0, '4', '4', '5', '1', '1', 'a', '9', '9'}},
    {.width = 1440, .height = 1080, .interlaced = {0, '6', '6', '3', '2', '2', '3', '2', '2'},
     .progressive = {0, '6', '6', '7', '8', '8', '3', '2', '2'}},
};
const size_t kMpeg2HdRowCount = std::size(kMpeg2HdRows);

const DvCodecRow kDvCodecRows[] = {
    {.system625 = TRUE, .bitRate = 25000000, .frameRates = {0, 0}, .codecType = MakeFourcc("dvcp"),
     .codecTypeWithApt = MakeFourcc("dvpp"), .width = 720, .height = 576},
    {.system625 = TRUE, .bitRate = 50000000, .frameRates = {0, 0}, .codecType = MakeFourcc("dv5p"),
     .codecTypeWithApt = 0, .width = 720, .height = 576},
    {.system625 = TRUE, .bitRate = 100000000, .frameRates = {25.0, 25.0}, .codecType = MakeFourcc("dvh5"),
     .codecTypeWithApt = 0, .width = 1440, .height = 1080},
    {.system625 = TRUE, .bitRate = 100000000, .frameRates = {50.0, 50.0}, .codecType = MakeFourcc("dvhq"),
     .codecTypeWithApt = 0, .width = 1280, .height = 720},
    {.system625 = TRUE, .bitRate = 100000000, .frameRates = {0, 0}, .codecType = 0, .codecTypeWithApt = 0,
     .width = 0, .height = 0},
    {.system625 = TRUE, .bitRate = 0, .frameRates = {0, 0}, .codecType = MakeFourcc("dvpp"), .codecTypeWithApt = 0,
     .width = 720, .height = 576},
    {.system625 = FALSE, .bitRate = 50000000, .frameRates = {0, 0}, .codecType = MakeFourcc("dv5n"),
     .codecTypeWithApt = 0, .width = 720, .height = 480},
    {.system625 = FALSE, .bitRate = 100000000, .frameRates = {60.0, 59.94}, .codecType = MakeFourcc("dvhp"),
     .codecTypeWithApt = 0, .width = 1280, .height = 720},
    {.system625 = FALSE, .bitRate = 100000000, .frameRates = {0, 0}, .codecType = MakeFourcc("dvh6"),
     .codecTypeWithApt = 0, .width = 1280, .height = 1080},
    {.system625 = FALSE, .bitRate = 0, .frameRates = {0, 0}, .codecType = MakeFourcc("dvc "), .codecTypeWithApt = 0,
     .width = 720, .height = 480},
};
const size_t kDvCodecRowCount = std::size(kDvCodecRows);

const CompressorNameRow kCompressorNames[] = {
    {MakeFourcc("AVdn"), "DNxHD"},
    {MakeFourcc("apcn"), "Apple ProRes"},
    {MakeFourcc("apch"), "Apple ProRes"},
    {MakeFourcc("dvc "), "DVCPRO25 NTSC"},
    {MakeFourcc("dvcp"), "DV25 PAL"},
    {MakeFourcc("dvpp"), "DVCPRO25 PAL"},
    {MakeFourcc("dv5n"), "DVCPRO50 NTSC"},
    {MakeFourcc("dv5p"), "DVCPRO50 PAL"},
    {MakeFourcc("dvh6"), "DVCPRO100 1080i60"},
    {MakeFourcc("dvh5"), "DVCPRO100 1080i50"},
    {MakeFourcc("dvhp"), "DVCPRO100 720p60"},
    {MakeFourcc("dvhq"), "DVCPRO100 720p50"},
    {MakeFourcc("hdv1"), "HDV 720p30"},
    {MakeFourcc("hdv2"), "HDV 1080i60"},
    {MakeFourcc("hdv3"), "HDV 1080i50"},
    {MakeFourcc("hdv4"), "HDV 720p24"},
    {MakeFourcc("hdv5"), "HDV 720p25"},
    {MakeFourcc("hdv6"), "HDV 1080p24"},
    {MakeFourcc("hdv7"), "HDV 1080p25"},
    {MakeFourcc("hdv8"), "HDV 1080p30"},
    {MakeFourcc("hdv9"), "HDV 720p60"},
    {MakeFourcc("hdva"), "HDV 720p50"},
    {MakeFourcc("mx3n"), "IMX30 NTSC"},
    {MakeFourcc("mx4n"), "IMX40 NTSC"},
    {MakeFourcc("mx5n"), "IMX50 NTSC"},
    {MakeFourcc("mx3p"), "IMX30 PAL"},
    {MakeFourcc("mx4p"), "IMX40 PAL"},
    {MakeFourcc("mx5p"), "IMX50 PAL"},
    {MakeFourcc("xdv1"), "XDCAM 720p30"},
    {MakeFourcc("xdv2"), "XDCAM 1080i60"},
    {MakeFourcc("xdv3"), "XDCAM 1080i50"},
    {MakeFourcc("xdv4"), "XDCAM 720p24"},
    {MakeFourcc("xdv5"), "XDCAM 720p25"},
    {MakeFourcc("xdv6"), "XDCAM 1080p24"},
    {MakeFourcc("xdv7"), "XDCAM 1080p25"},
    {MakeFourcc("xdv8"), "XDCAM 1080p30"},
    {MakeFourcc("xdv9"), "XDCAM 720p60"},
    {MakeFourcc("xdva"), "XDCAM 720p50"},
};
const size_t kCompressorNameCount = std::size(kCompressorNames);

const AresRow kAresRows[] = {
    {.compressionIds = {1235, 1237, 1238, 1253}, .width = 1920, .height = 1080, .fieldCount = 1, .format = 5},
    {.compressionIds = {1241, 1242, 1243, 1244}, .width = 1920, .height = 540, .fieldCount = 2, .format = 4},
    {.compressionIds = {1250, 1251, 1252, 0}, .width = 1280, .height = 720, .fieldCount = 1, .format = 6},
};
const size_t kAresRowCount = std::size(kAresRows);
const AresRow kDefaultAresRow = {.compressionIds = {1242, 0, 0, 0}, .width = 1920, .height = 540, .fieldCount = 2,
                                 .format = 4};

const HdvExtensionRow kHdvExtensionRows[] = {
    {.codecTypes = {MakeFourcc("hdv1"), 0}, .encodedWidth = 1280, .encodedHeight = 720,
     .cleanAperture = {1248, 1, 702, 1, 0, 1, 0, 1}, .pixelAspect = {1, 1}, .colour = {1, 1, 1}, .fields = {1, 0}},
    // Two fields, the top one stored and shown first (detail 1), as HDV's streams are coded; detail 9 would say the
    // bottom field is shown first.
    {.codecTypes = {MakeFourcc("hdv2"), MakeFourcc("hdv3")}, .encodedWidth = 1440, .encodedHeight = 1080,
     .cleanAperture = {1416, 1, 1062, 1, 0, 1, 0, 1}, .pixelAspect = {4, 3}, .colour = {1, 1, 1}, .fields = {2, 1}},
};
const size_t kHdvExtensionRowCount = std::size(kHdvExtensionRows);
