-- Room nicknames are the members' user names: whatever nickname a local user asks for when
-- joining (or changing nick), the occupant's nick becomes the node of the user's JID.

local jid = require "util.jid";

local user_domain = module:get_option_string("velmar_user_domain", "velmar.test");

module:hook("presence/full", function (event)
	local stanza = event.stanza;
	local node, host = jid.split(stanza.attr.from);
	if not node or host ~= user_domain then return; end
	local room_jid, nick = jid.bare(stanza.attr.to), jid.resource(stanza.attr.to);
	if nick ~= node then
		module:log("debug", "%s asked for nick %s in %s; using %s", stanza.attr.from, tostring(nick), room_jid, node);
		stanza.attr.to = room_jid .. "/" .. node;
	end
end, 10); -- before the room service sees the presence
