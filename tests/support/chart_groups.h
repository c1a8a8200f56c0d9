#pragma once

#include "viewer/channel_history.h"

namespace pelmora::testing {

// The chart groups by flag, no channel chosen by name.
inline ChannelGroups chartGroups(bool eye, bool touch, bool outputs, bool reward) {
  ChannelGroups groups;
  groups.eye = eye;
  groups.touch = touch;
  groups.outputs = outputs;
  groups.reward = reward;
  return groups;
}

}  // namespace pelmora::testing
