// The precompiled header's own translation unit (tests/support/pch.h).
