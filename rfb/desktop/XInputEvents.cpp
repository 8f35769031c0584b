/*
 * Checks for the extension, then for its version, then makes the selection and waits for the
 * server's verdict, so a true result means that the selection is in force.
 */
#include "XInputEvents.h"

#include <cstdlib>

#include <xcb/xinput.h>

#include "platform/XConnection.h"

bool XInputEvents::selectOnRoot(XConnection *x, uint16_t deviceId, uint32_t mask,
                                std::string *error)
{
  xcb_connection_t *c = x->get();
  // This reply belongs to xcb's own cache and must not be freed, unlike the version reply below.
  const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(c, &xcb_input_id);
  if (xinput == nullptr || !xinput->present) {
    *error = "The X server has no XInputExtension";
    return false;
  }
  xcb_input_xi_query_version_reply_t *version =
    xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  const bool xi2 = version != nullptr && version->major_version >= 2;
  free(version);
  if (!xi2) {
    *error = "The X server has no XInput 2";
    return false;
  }
  // The protocol wants the mask words right behind the head, and mask_len counts them in units of
  // four bytes, so one uint32_t goes with a mask_len of 1.
  struct
  {
    xcb_input_event_mask_t head;
    uint32_t mask;
  } selection;
  selection.head.deviceid = deviceId;
  selection.head.mask_len = 1;
  selection.mask = mask;
  xcb_generic_error_t *refused =
    xcb_request_check(c, xcb_input_xi_select_events_checked(c, x->screen()->root, 1,
                                                            &selection.head));
  if (refused != nullptr) {
    free(refused);
    *error = "The X server refused the raw input events";
    return false;
  }
  return true;
}
