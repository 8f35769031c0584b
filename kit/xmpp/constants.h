/*
 * Gives the XMPP code one shared vocabulary of namespaces, type values, element names and
 * attribute names, for both building stanzas and matching them. The variables are inline, so every
 * source file that includes them uses the same objects. The namespace strings must stay above the
 * qualified names, because those are constructed from them at start-up and initialization follows
 * the order of definition.
 */
#ifndef KIT_XMPP_CONSTANTS_H_
#define KIT_XMPP_CONSTANTS_H_

#include <string>

#include "kit/xmpp/qname.h"

namespace buzz {

// Namespaces.
inline const std::string NS_CLIENT = "jabber:client";
inline const std::string NS_STREAM = "http://etherx.jabber.org/streams";
inline const std::string NS_XML = "http://www.w3.org/XML/1998/namespace";
inline const std::string NS_TLS = "urn:ietf:params:xml:ns:xmpp-tls";
inline const std::string NS_SASL = "urn:ietf:params:xml:ns:xmpp-sasl";
inline const std::string NS_BIND = "urn:ietf:params:xml:ns:xmpp-bind";
inline const std::string NS_SESSION = "urn:ietf:params:xml:ns:xmpp-session";
// Qualifies the error conditions inside a single stanza, while NS_STREAMS_ERR below qualifies
// those that concern the whole stream.
inline const std::string NS_STANZA = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline const std::string NS_STREAMS_ERR = "urn:ietf:params:xml:ns:xmpp-streams";
inline const std::string NS_PING = "urn:xmpp:ping";
inline const std::string NS_EXTDISCO = "urn:xmpp:extdisco:2";
inline const std::string NS_MUC = "http://jabber.org/protocol/muc";
// The room puts this namespace on what it tells occupants; the plain NS_MUC is used by a client
// asking to enter.
inline const std::string NS_MUC_USER = "http://jabber.org/protocol/muc#user";
inline const std::string NS_PUBSUB = "http://jabber.org/protocol/pubsub";
inline const std::string NS_PUBSUB_EVENT =
    "http://jabber.org/protocol/pubsub#event";
inline const std::string NS_JINGLE = "urn:xmpp:jingle:1";

// Stanza types.
inline const std::string STR_GET = "get";
inline const std::string STR_SET = "set";
inline const std::string STR_RESULT = "result";
inline const std::string STR_ERROR = "error";
inline const std::string STR_GROUPCHAT = "groupchat";
// A presence type, unlike "groupchat", which is a message type. A presence without a type means
// available.
inline const std::string STR_UNAVAILABLE = "unavailable";

// Stream elements.
inline const QName QN_STREAM_STREAM(NS_STREAM, "stream");
inline const QName QN_STREAM_FEATURES(NS_STREAM, "features");
// Differs from QN_ERROR only by namespace: this one reports a failed stream, that one sits inside
// a stanza. Mixing them up makes a lookup miss.
inline const QName QN_STREAM_ERROR(NS_STREAM, "error");
inline const QName QN_TLS_STARTTLS(NS_TLS, "starttls");
inline const QName QN_TLS_REQUIRED(NS_TLS, "required");
inline const QName QN_TLS_PROCEED(NS_TLS, "proceed");
inline const QName QN_TLS_FAILURE(NS_TLS, "failure");
inline const QName QN_SASL_MECHANISMS(NS_SASL, "mechanisms");
inline const QName QN_SASL_MECHANISM(NS_SASL, "mechanism");
inline const QName QN_SASL_AUTH(NS_SASL, "auth");
inline const QName QN_SASL_SUCCESS(NS_SASL, "success");
inline const QName QN_SASL_FAILURE(NS_SASL, "failure");
inline const QName QN_SASL_CHALLENGE(NS_SASL, "challenge");
inline const QName QN_BIND_BIND(NS_BIND, "bind");
inline const QName QN_BIND_RESOURCE(NS_BIND, "resource");
// The child element that carries the bound address; QN_JID is the attribute of the same local
// name.
inline const QName QN_BIND_JID(NS_BIND, "jid");
inline const QName QN_SESSION_SESSION(NS_SESSION, "session");
inline const QName QN_SESSION_OPTIONAL(NS_SESSION, "optional");

// Stanzas and their children.
inline const QName QN_IQ(NS_CLIENT, "iq");
inline const QName QN_MESSAGE(NS_CLIENT, "message");
inline const QName QN_PRESENCE(NS_CLIENT, "presence");
inline const QName QN_BODY(NS_CLIENT, "body");
inline const QName QN_SUBJECT(NS_CLIENT, "subject");
inline const QName QN_ERROR(NS_CLIENT, "error");
inline const QName QN_STATUS(NS_CLIENT, "status");
inline const QName QN_SHOW(NS_CLIENT, "show");
inline const QName QN_STANZA_FEATURE_NOT_IMPLEMENTED(NS_STANZA,
                                                     "feature-not-implemented");
inline const QName QN_STANZA_TEXT(NS_STANZA, "text");
inline const QName QN_PING(NS_PING, "ping");
inline const QName QN_JINGLE(NS_JINGLE, "jingle");

// Attributes.
inline const QName QN_ID("id");
// Attribute names here take no namespace, because an unprefixed XML attribute belongs to none,
// whatever the default namespace of its element.
inline const QName QN_TYPE("type");
inline const QName QN_TO("to");
inline const QName QN_FROM("from");
inline const QName QN_VERSION("version");
inline const QName QN_XMLNS("xmlns");
inline const QName QN_MECHANISM("mechanism");
inline const QName QN_CODE("code");
inline const QName QN_NICK("nick");
inline const QName QN_NODE("node");
inline const QName QN_JID("jid");
inline const QName QN_HOST("host");
inline const QName QN_PORT("port");
inline const QName QN_TRANSPORT("transport");
// The exception among the attributes: xml:lang lives in the reserved XML namespace.
inline const QName QN_XML_LANG(NS_XML, "lang");

}  // namespace buzz

#endif  // KIT_XMPP_CONSTANTS_H_
