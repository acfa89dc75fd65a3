/*
 * Builds the identity-module and identity-card commands. Each builder passes only its command code
 * to make, with no parameters, and returns the command for the caller to send.
 */
#include "command/BuilderSupport.h"
#include "command/Builders.h"

namespace yk::reader::command {

using detail::make;

CommandPtr buildIDModuleFlagC165() { return make(code::IDModuleFlagC165); }
CommandPtr buildIDModuleFlagC166() { return make(code::IDModuleFlagC166); }
CommandPtr buildIDModuleReadC167() { return make(code::IDModuleReadC167); }
CommandPtr buildIDCardRequest() { return make(code::IDCardRequest); }
CommandPtr buildIDCardSelect() { return make(code::IDCardSelect); }
CommandPtr buildIDCardRead() { return make(code::IDCardRead); }
CommandPtr buildIDCardReadFingerprint() { return make(code::IDCardReadFingerprint); }
CommandPtr buildIDModuleReadC16C() { return make(code::IDModuleReadC16C); }
CommandPtr buildIDModuleCommandC16D() { return make(code::IDModuleCommandC16D); }

}  // namespace yk::reader::command
