-- One login per account: when an account binds a new session, every older session of that
-- account gets the "force-to-offline" message from the server's own domain and is then closed.
-- The message must go out from pre-resource-bind: later the old session may already be gone.

local st = require "util.stanza";
local new_id = require "util.id".short;

local close_old = module:get_option_boolean("velmar_force_offline_close", true);

module:hook("pre-resource-bind", function (event)
	local session = event.session;
	local user = prosody.hosts[module.host].sessions[session.username];
	if not user then return; end

	local old_sessions = {};
	for _, old in pairs(user.sessions) do
		if old ~= session then
			table.insert(old_sessions, old);
		end
	end

	for _, old in ipairs(old_sessions) do
		module:log("info", "Forcing %s offline: %s logs in again", old.full_jid, session.username);
		old.send(st.message({ from = module.host, to = old.full_jid, id = new_id() })
			:tag("subject"):text("force-to-offline"));
		if close_old then
			old:close({ condition = "conflict", text = "Logged in elsewhere" });
		end
	end
end, 10);
