#pragma once

// Every message of the phone protocol and its codec.
#include "vantorel/base64.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/error_code.hpp"
#include "vantorel/hello.hpp"
#include "vantorel/hello_ack.hpp"
#include "vantorel/json_string.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/media_action.hpp"
#include "vantorel/mouse_button.hpp"
#include "vantorel/reveal.hpp"
#include "vantorel/wire_error.hpp"
