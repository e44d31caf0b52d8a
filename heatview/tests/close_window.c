/* close_window WINDOW: asks a top-level window to close as a window manager's
   close button does, with a WM_DELETE_WINDOW message under WM_PROTOCOLS, so
   that the program runs its own close. Exit status 0 when the X server took
   the message, 1 when not, 2 on bad usage. */
#include <xcb/xcb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t atom = reply != NULL ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return atom;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("Usage: close_window WINDOW-ID\n", stderr);
    return 2;
  }
  char* end = NULL;
  const unsigned long window = strtoul(argv[1], &end, 0);
  if (*argv[1] == '\0' || *end != '\0' || window == 0) {
    fprintf(stderr, "close_window: not a window id: %s\n", argv[1]);
    return 2;
  }

  xcb_connection_t* connection = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(connection)) {
    fputs("close_window: cannot connect to the X server\n", stderr);
    xcb_disconnect(connection);
    return 1;
  }
  const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = Atom(connection, "WM_DELETE_WINDOW");
  if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE) {
    fputs("close_window: the X server gave no WM_PROTOCOLS or WM_DELETE_WINDOW atom\n", stderr);
    xcb_disconnect(connection);
    return 1;
  }

  xcb_client_message_event_t message;
  memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = (xcb_window_t)window;
  message.type = protocols;
  message.data.data32[0] = deleteWindow;
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_generic_error_t* error = xcb_request_check(
      connection, xcb_send_event_checked(connection, 0, (xcb_window_t)window, XCB_EVENT_MASK_NO_EVENT,
                                         (const char*)&message));
  if (error != NULL) {
    fprintf(stderr, "close_window: the X server refused the message (error %d)\n", error->error_code);
    free(error);
    xcb_disconnect(connection);
    return 1;
  }
  xcb_disconnect(connection);
  return 0;
}
