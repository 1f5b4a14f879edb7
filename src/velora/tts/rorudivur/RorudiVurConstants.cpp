/*
 * Supplies the voice id lists, one function per language. Each list is a function-local static,
 * built on the first call and then returned by reference, so callers share one unchanging copy and
 * no list depends on the start-up order of other files.
 */
#include "velora/tts/rorudivur/RorudiVurConstants.h"

namespace velora::RorudiVurConstants {

// The broadest list: besides the af_, am_, bf_ and bm_ ids it holds each id that the Japanese,
// Spanish and French lists return. A new id in one of those has to be added here too if that is to
// stay true.
const std::vector<std::string>& englishVoices() {
    static const std::vector<std::string> voices = {
        "af_alloy",    "af_aoede",   "af_bella",      "af_heart",   "af_jessica",  "af_kore",
        "af_nicole",   "af_nova",    "af_river",      "af_sarah",   "af_sky",      "am_adam",
        "am_echo",     "am_eric",    "am_fenrir",     "am_liam",    "am_michael",  "am_onyx",
        "am_puck",     "am_santa",   "bf_alice",      "bf_emma",    "bf_isabella", "bf_lily",
        "bm_daniel",   "bm_fable",   "bm_george",     "bm_lewis",   "ef_dora",     "em_alex",
        "em_santa",    "ff_siwis",   "hf_alpha",      "hf_beta",    "hm_omega",    "hm_psi",
        "if_sara",     "im_nicola",  "jf_alpha",      "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",     "pf_dora",    "pm_alex",       "pm_santa",   "zf_xiaobei",  "zf_xiaoni",
        "zf_xiaoxiao", "zf_xiaoyi",  "zm_yunjian",    "zm_yunxi",   "zm_yunxia",   "zm_yunyang",
    };
    return voices;
}

// Shares no id with the English list, whose zf_ and zm_ entries have names instead of numbers. The
// zf_ and zm_ ids here split the numbers 001 to 100 between them without reusing one, so zf_009
// does not exist but zm_009 does.
const std::vector<std::string>& mandarinVoices() {
    static const std::vector<std::string> voices = {
        "af_maple", "af_sol",   "bf_vale",  "zf_001",   "zf_002",   "zf_003",   "zf_004",   "zf_005",
        "zf_006",   "zf_007",   "zf_008",   "zf_017",   "zf_018",   "zf_019",   "zf_021",   "zf_022",
        "zf_023",   "zf_024",   "zf_026",   "zf_027",   "zf_028",   "zf_032",   "zf_036",   "zf_038",
        "zf_039",   "zf_040",   "zf_042",   "zf_043",   "zf_044",   "zf_046",   "zf_047",   "zf_048",
        "zf_049",   "zf_051",   "zf_059",   "zf_060",   "zf_067",   "zf_070",   "zf_071",   "zf_072",
        "zf_073",   "zf_074",   "zf_075",   "zf_076",   "zf_077",   "zf_078",   "zf_079",   "zf_083",
        "zf_084",   "zf_085",   "zf_086",   "zf_087",   "zf_088",   "zf_090",   "zf_092",   "zf_093",
        "zf_094",   "zf_099",   "zm_009",   "zm_010",   "zm_011",   "zm_012",   "zm_013",   "zm_014",
        "zm_015",   "zm_016",   "zm_020",   "zm_025",   "zm_029",   "zm_030",   "zm_031",   "zm_033",
        "zm_034",   "zm_035",   "zm_037",   "zm_041",   "zm_045",   "zm_050",   "zm_052",   "zm_053",
        "zm_054",   "zm_055",   "zm_056",   "zm_057",   "zm_058",   "zm_061",   "zm_062",   "zm_063",
        "zm_064",   "zm_065",   "zm_066",   "zm_068",   "zm_069",   "zm_080",   "zm_081",   "zm_082",
        "zm_089",   "zm_091",   "zm_095",   "zm_096",   "zm_097",   "zm_098",   "zm_100",
    };
    return voices;
}

// Includes jf_alpha, the header's default Japanese voice; removing it would leave that default
// outside its own list.
const std::vector<std::string>& japaneseVoices() {
    static const std::vector<std::string> voices = {"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
                                                    "jm_kumo"};
    return voices;
}

const std::vector<std::string>& spanishVoices() {
    static const std::vector<std::string> voices = {"ef_dora", "em_alex", "em_santa"};
    return voices;
}

// The only entry is also the default French voice, so the two must change together.
const std::vector<std::string>& frenchVoices() {
    static const std::vector<std::string> voices = {"ff_siwis"};
    return voices;
}

}  // namespace velora::RorudiVurConstants
