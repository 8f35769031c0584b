-- Room nodes on the publish-subscribe service: the node named N belongs to the room
-- N@<room service>. Occupants of that room may create the node, read it, publish items and
-- retract the items they published themselves, never those of another member. Every item is
-- stamped with its publisher as the occupant JID (room@rooms/nick), and every notification goes
-- to all occupants of the room (besides explicit subscribers). Retractions are always notified.

local st = require "util.stanza";
local jid_bare = require "util.jid".bare;

local room_host = module:get_option_string("velmar_room_service", "conference.velmar.test");
local max_items = module:get_option_number("pubsub_max_items", 256);

local mod_pubsub = module:depends("pubsub");

local function get_room(node)
	local host = prosody.hosts[room_host];
	local muc = host and host.modules.muc;
	if not (muc and type(node) == "string") then return nil; end
	return muc.get_room_from_jid(node .. "@" .. room_host);
end

-- The occupant JID under which the real JID `actor` sits in the room of `node`, or nil.
local function occupant_of(node, actor)
	if type(actor) ~= "string" then return nil; end
	local room = get_room(node);
	return room and room:get_occupant_jid(actor) or nil;
end

local function setup(service)
	local stock = {
		create = service.create, publish = service.publish, retract = service.retract,
		purge = service.purge, get_items = service.get_items, subscribe = service.subscribe,
		get_affiliation = service.config.get_affiliation,
		subscriber_filter = service.config.subscriber_filter,
	};

	-- Server admins and the service itself keep their stock rights.
	local function is_admin(actor)
		return actor == true or stock.get_affiliation(actor) ~= nil;
	end

	local capabilities = {};
	for affiliation, caps in pairs(service.config.capabilities) do
		capabilities[affiliation] = caps;
	end
	capabilities.occupant = {
		create = true; publish = true; retract = true; get_nodes = true;
		get_configuration = true; get_items = true;
		subscribe = true; unsubscribe = true; get_subscription = true; get_subscriptions = true;
		be_subscribed = true; be_unsubscribed = true;
		delete = false; configure = false; set_affiliation = false;
		subscribe_other = false; unsubscribe_other = false;
		get_subscription_other = false; get_subscriptions_other = false;
	};
	service.config.capabilities = capabilities;

	service.config.get_affiliation = function (actor, node, action)
		local affiliation = stock.get_affiliation(actor, node, action);
		if affiliation then return affiliation; end
		if occupant_of(node, actor) then return "occupant"; end
	end

	service.node_defaults.max_items = max_items;

	-- Nodes have no owner among the members: nobody may delete, purge or reconfigure a room.
	service.create = function (self, node, actor, options)
		if not is_admin(actor) and not self:may(node, actor, "create") then
			return false, "forbidden";
		end
		return stock.create(self, node, is_admin(actor) and actor or true, options);
	end

	service.purge = function (self, node, actor, notify)
		if not is_admin(actor) then return false, "forbidden"; end
		return stock.purge(self, node, actor, notify);
	end

	local function ensure_node(self, node, actor)
		if not self.nodes[node] and occupant_of(node, actor) then
			stock.create(self, node, true);
		end
	end

	service.get_items = function (self, node, actor, ...)
		ensure_node(self, node, actor);
		return stock.get_items(self, node, actor, ...);
	end

	service.subscribe = function (self, node, actor, jid, options)
		ensure_node(self, node, actor);
		return stock.subscribe(self, node, actor, jid, options);
	end

	local function stored_publisher(self, node, id)
		local items = self.data[node];
		local item = items and id and items:get(id);
		return item and (item.attr.publisher or ""), item;
	end

	service.publish = function (self, node, actor, id, item, requested_config)
		if not is_admin(actor) then
			local occupant = occupant_of(node, actor);
			if not occupant then return false, "forbidden"; end
			-- Item ids are "<state>:<nick>": nobody may take another member's id
			-- (and so lock that member out of it).
			if not id or id:match("^[^:]*:(.*)$") ~= occupant:match("/(.*)$") then
				return false, "forbidden";
			end
			local publisher = stored_publisher(self, node, id);
			if publisher and publisher ~= occupant then return false, "forbidden"; end
			if item then item.attr.publisher = occupant; end
			ensure_node(self, node, actor);
		end
		return stock.publish(self, node, actor, id, item, requested_config);
	end

	service.retract = function (self, node, actor, id, notifier)
		if not is_admin(actor) then
			local occupant = occupant_of(node, actor);
			if not occupant then return false, "forbidden"; end
			local publisher = stored_publisher(self, node, id);
			if publisher and publisher ~= occupant then return false, "forbidden"; end
		end
		return stock.retract(self, node, actor, id, notifier or st.stanza("retract", { id = id }));
	end

	service.config.subscriber_filter = function (subscribers, node, event)
		subscribers = stock.subscriber_filter(subscribers, node, event);
		local room = get_room(node);
		if not room then return subscribers; end
		local all = {};
		for jid, options in pairs(subscribers) do
			all[jid] = options;
		end
		for _, occupant in room:each_occupant() do
			for real_jid in occupant:each_session() do
				if all[real_jid] == nil and all[jid_bare(real_jid)] == nil then
					all[real_jid] = true;
				end
			end
		end
		return all;
	end
end

setup(mod_pubsub.get_service());
