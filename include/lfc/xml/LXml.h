// The XML document model: the classes of the TinyXML library (2.6, standard-string build) under the
// library's names, one to one and with TinyXML's behaviour and error texts. Nodes own their children;
// a document owns its whole tree. One thread uses a document at a time.
//
// TinyXML's parser descends one call per level of element nesting: give LXmlDocument::Parse and
// LoadFile only documents of a trusted source or of bounded depth. For configuration files the library
// reads and writes itself, use LXmlConfig or LMarkup, which take any text without recursion.
#pragma once

#ifndef TIXML_USE_STL
#define TIXML_USE_STL
#endif
#include <tinyxml.h>

using LXmlNode = TiXmlNode;
using LXmlDocument = TiXmlDocument;
using LXmlElement = TiXmlElement;
using LXmlAttribute = TiXmlAttribute;
using LXmlAttributeSet = TiXmlAttributeSet;
using LXmlText = TiXmlText;
using LXmlComment = TiXmlComment;
using LXmlDeclaration = TiXmlDeclaration;
using LXmlUnknown = TiXmlUnknown;
using LXmlHandle = TiXmlHandle;
using LXmlPrinter = TiXmlPrinter;
using LXmlVisitor = TiXmlVisitor;
using LXmlParsingData = TiXmlParsingData; // only declared: the parser's internal state
