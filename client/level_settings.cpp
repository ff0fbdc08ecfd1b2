/*
 * Maps each list index linearly to the setting text: index 2 gives speed 60, pitch 50 and volume
 * 5.
 */
#include "client/level_settings.h"

#include "text/text_scan.h"

std::string SpeedSetting(int index) {
    return NumberToText(index * 10.0 + 40);
}

std::string PitchSetting(int index) {
    return NumberToText(index * 10.0 + 30);
}

std::string VolumeSetting(int index) {
    return NumberToText(index * 5.0 - 5);
}
