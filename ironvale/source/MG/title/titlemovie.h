// The title screen as the intro movie player's menu: its hooks registered
// with the player, the title drawing each frame into its own overlay packet
// whose quadwords go into the player's.
#pragma once

namespace VXS::MG::Title {

// Registers the title screen with the movie player when `withMenu` is set,
// clears the player's hooks otherwise. Call before MovieOpen.
void TitleMovieConnect(int withMenu);

}  // namespace VXS::MG::Title
