#pragma once

/// Registers every game behaviour with its fields and named operations (and the engine's
/// components). Idempotent; call once before loading level data.
void RegisterGameTypes();
