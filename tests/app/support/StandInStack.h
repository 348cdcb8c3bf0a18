#pragma once

namespace vesk::test {

class ModelWorld;
class StandInMac;

// A signed release whose compose file runs the services the app expects, made current and
// started on the stand-in Mac's machine, as setup leaves it.
void runAppStack(ModelWorld& world, StandInMac& mac);

} // namespace vesk::test
