#pragma once

#include "host/core/Resource.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
	namespace Resource
	{
		/// The 32-byte secret key of an enciphered repository.
		using Key = std::array<uint8_t, 32>;
		/// The 24-byte nonce stored in front of every enciphered entry.
		using Nonce = std::array<uint8_t, 24>;

		/// A key from 64 hexadecimal digits (either case); nothing for any other text.
		std::optional<Key> keyFromHex(std::string_view hex);
		std::string keyToHex(const Key& key);

		/// Compresses (zstd) and enciphers (XSalsa20-Poly1305) bytes with a fresh random nonce.
		/// Layout: nonce (24 bytes), authentication tag (16 bytes), ciphertext.
		ByteBuffer encodeEntry(const void* data, size_t size, const Key& key, int compressionLevel = 9);
		inline ByteBuffer encodeEntry(const ByteBuffer& plain, const Key& key, int compressionLevel = 9)
		{
			return encodeEntry(plain.data(), plain.size(), key, compressionLevel);
		}
		/// The same with a given nonce. A nonce must never serve two different contents under one key;
		/// deriveNonce gives one that depends on the content, for reproducible builds.
		ByteBuffer encodeEntry(const void* data, size_t size, const Key& key, const Nonce& nonce, int compressionLevel);
		/// A keyed hash of path and content: equal only for equal entries, so reusing it leaks nothing but
		/// that two builds stored the same thing.
		Nonce deriveNonce(const Key& key, std::string_view path, const void* data, size_t size);

		/// Deciphers and decompresses an entry. Nothing when the key is wrong or the bytes were altered
		/// (every byte is authenticated), or the content is not a zstd frame; `error` then says which.
		std::optional<ByteBuffer> decodeEntry(const void* data, size_t size, const Key& key, std::string* error = nullptr);
		inline std::optional<ByteBuffer> decodeEntry(const ByteBuffer& encoded, const Key& key, std::string* error = nullptr)
		{
			return decodeEntry(encoded.data(), encoded.size(), key, error);
		}

		/// A repository whose entries are stored compressed and enciphered (see encodeEntry) and decoded on
		/// every query. Entries can refer to constant data elsewhere (generated sources) without copying.
		/// A failed decoding is logged under "Core.Resource.Repository" and answers nothing.
		class EncodedRepository : public Repository
		{
		public:
			EncodedRepository(std::string name, const Key& key);
			/// Withdraws itself before its entries go away, so running queries finish first.
			~EncodedRepository() override;

			EncodedRepository(const EncodedRepository&) = delete;
			EncodedRepository& operator=(const EncodedRepository&) = delete;

			/// Adds an encoded entry stored in pieces that live as long as the repository (not copied).
			/// Adding to a registered repository is not synchronised with queries: fill it first.
			void addEncodedEntry(const std::string& path, std::vector<ByteBufferView> pieces);
			/// Adds an encoded entry, kept by the repository.
			void addEncodedEntry(const std::string& path, ByteBuffer encoded);
			/// Encodes plain bytes with the repository's key and adds them.
			void addEntry(const std::string& path, const ByteBuffer& plain);

			std::string name() const override { return m_name; }
			bool contains(const std::string_view& path) const override;
			std::optional<ByteBuffer> query(const std::string_view& path) const override;
			std::vector<std::string> entries() const override { return m_order; }

		private:
			struct Entry
			{
				std::vector<ByteBufferView> pieces;
				ByteBuffer owned;
			};
			Entry& entryFor(const std::string& path);

			std::string m_name;
			Key m_key;
			std::unordered_map<std::string, Entry> m_index;
			std::vector<std::string> m_order;
		};
	}
}
