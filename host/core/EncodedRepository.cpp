/*
 * Stores resources compressed with zstd and then sealed with libsodium's secretbox, and decodes
 * them on demand. An encoded entry is the nonce, then the authentication tag, then the encrypted
 * zstd frame; decoding checks and decrypts first and decompresses only what passed. The repository
 * maps paths to encoded bytes, which it either owns or views in pieces held elsewhere, and query()
 * joins the pieces, decodes them with the repository's key and returns a fresh plain buffer.
 * Decoded results are not cached, so each query pays for the full decoding.
 */
#include "host/core/EncodedRepository.h"

#include "host/core/Log.h"

#include <sodium.h>
#include <zstd.h>

#include <mutex>
#include <stdexcept>

namespace Quorvane
{
	namespace Resource
	{
		namespace
		{
			// libsodium takes bare pointers and reads or writes fixed lengths, so the array types
			// must match its sizes exactly.
			static_assert(crypto_secretbox_KEYBYTES == std::tuple_size<Key>::value, "key size");
			static_assert(crypto_secretbox_NONCEBYTES == std::tuple_size<Nonce>::value, "nonce size");

			// A decoded entry larger than this is taken as damage rather than allocated.
			constexpr unsigned long long maximumPlainSize = 1ULL << 36;

			void initialiseSodium()
			{
				static std::once_flag once;
				// If the initialisation throws, the flag stays unset and the next call tries
				// again. sodium_init returns 1 when it was already done, hence the test for
				// negative values only.
				std::call_once(once, [] {
					if (sodium_init() < 0)
						throw std::runtime_error("libsodium could not be initialised");
				});
			}

			int hexValue(char c)
			{
				if (c >= '0' && c <= '9')
					return c - '0';
				if (c >= 'a' && c <= 'f')
					return c - 'a' + 10;
				if (c >= 'A' && c <= 'F')
					return c - 'A' + 10;
				return -1;
			}

			std::optional<ByteBuffer> decompress(const uint8_t* data, size_t size, std::string* error)
			{
				// The size the frame header declares decides the allocation, so it is checked
				// before any memory is taken. The limit is 2^36 bytes, 64 GiB.
				const unsigned long long plainSize = ZSTD_getFrameContentSize(data, size);
				if (plainSize == ZSTD_CONTENTSIZE_ERROR || plainSize == ZSTD_CONTENTSIZE_UNKNOWN || plainSize > maximumPlainSize)
				{
					if (error)
						*error = "not a complete zstd frame";
					return std::nullopt;
				}
				ByteBuffer plain(static_cast<size_t>(plainSize));
				const size_t result = ZSTD_decompress(plain.data(), plain.size(), data, size);
				// A frame that unpacks to fewer bytes than declared is refused too, rather than
				// returned with a zero tail.
				if (ZSTD_isError(result) || result != plain.size())
				{
					if (error)
						*error = ZSTD_isError(result) ? ZSTD_getErrorName(result) : "size mismatch";
					return std::nullopt;
				}
				return plain;
			}
		}

		std::optional<Key> keyFromHex(std::string_view hex)
		{
			// Exactly two digits per key byte, with no prefix or separators; upper and lower case
			// may mix.
			if (hex.size() != 2 * std::tuple_size<Key>::value)
				return std::nullopt;
			Key key{};
			for (size_t i = 0; i < key.size(); ++i)
			{
				const int high = hexValue(hex[2 * i]);
				const int low = hexValue(hex[2 * i + 1]);
				if (high < 0 || low < 0)
					return std::nullopt;
				// The first digit is the high half: "f0" gives 15 * 16 + 0 = 240.
				key[i] = static_cast<uint8_t>(high * 16 + low);
			}
			return key;
		}

		std::string keyToHex(const Key& key)
		{
			static const char digits[] = "0123456789abcdef";
			std::string hex;
			for (uint8_t b : key)
			{
				hex.push_back(digits[b >> 4]);
				hex.push_back(digits[b & 15]);
			}
			return hex;
		}

		// Draws a random nonce, so encoding the same data twice gives different bytes.
		ByteBuffer encodeEntry(const void* data, size_t size, const Key& key, int compressionLevel)
		{
			initialiseSodium();
			Nonce nonce;
			randombytes_buf(nonce.data(), nonce.size());
			return encodeEntry(data, size, key, nonce, compressionLevel);
		}

		// With a given nonce the result is repeatable for the same input and zstd library. The
		// caller must not use one nonce for different contents under the same key, as secretbox
		// loses its secrecy then.
		ByteBuffer encodeEntry(const void* data, size_t size, const Key& key, const Nonce& nonce, int compressionLevel)
		{
			initialiseSodium();
			// The bound is zstd's worst case, so data that does not shrink still fits; the buffer
			// is cut to the real size below.
			ByteBuffer compressed(ZSTD_compressBound(size));
			const size_t packed = ZSTD_compress(compressed.data(), compressed.size(), data, size, compressionLevel);
			if (ZSTD_isError(packed))
				throw std::runtime_error(std::string("Resource compression failed: ") + ZSTD_getErrorName(packed));
			compressed.resize(packed);

			// With a 24-byte nonce and a 16-byte tag, 100 compressed bytes give an entry of 140.
			ByteBuffer encoded(nonce.size() + crypto_secretbox_MACBYTES + packed);
			std::copy(nonce.begin(), nonce.end(), encoded.data());
			// Writes the tag first and the ciphertext right behind it, the layout that decodeEntry
			// hands back to libsodium.
			crypto_secretbox_easy(encoded.data() + nonce.size(), compressed.data(), packed, nonce.data(), key.data());
			return encoded;
		}

		// Hashes path and content under the key, so that unchanged input gets the same nonce again
		// and a changed path or content gets another. The nonce is stored in the entry, so
		// decoding does not need to derive it.
		Nonce deriveNonce(const Key& key, std::string_view path, const void* data, size_t size)
		{
			initialiseSodium();
			crypto_generichash_state state;
			crypto_generichash_init(&state, key.data(), key.size(), std::tuple_size<Nonce>::value);
			// The path's length goes in first so that path and content cannot trade bytes.
			const uint64_t pathLength = path.size();
			// Without the length, path "ab" with content "c" and path "a" with content "bc" would
			// hash the same bytes.
			crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&pathLength), sizeof(pathLength));
			crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(path.data()), path.size());
			crypto_generichash_update(&state, static_cast<const unsigned char*>(data), size);
			Nonce nonce;
			crypto_generichash_final(&state, nonce.data(), nonce.size());
			return nonce;
		}

		std::optional<ByteBuffer> decodeEntry(const void* data, size_t size, const Key& key, std::string* error)
		{
			initialiseSodium();
			constexpr size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
			// An entry of exactly the overhead passes here but holds an empty frame, which
			// decompress refuses.
			if (!data || size < overhead)
			{
				if (error)
					*error = "entry too short";
				return std::nullopt;
			}
			const auto* bytes = static_cast<const uint8_t*>(data);
			ByteBuffer compressed(size - overhead);
			// The entry's first bytes serve as the nonce, and what follows them is tag and
			// ciphertext. Nothing is decompressed unless the tag matches.
			if (crypto_secretbox_open_easy(compressed.data(), bytes + crypto_secretbox_NONCEBYTES, size - crypto_secretbox_NONCEBYTES,
										   bytes, key.data()) != 0)
			{
				if (error)
					*error = "wrong key or damaged entry";
				return std::nullopt;
			}
			return decompress(compressed.data(), compressed.size(), error);
		}

		EncodedRepository::EncodedRepository(std::string name, const Key& key)
			: m_name(std::move(name))
			, m_key(key)
		{
		}

		EncodedRepository::~EncodedRepository()
		{
			// Runs while the index and the key are still intact, since the members are destroyed
			// only after this body.
			removeRepository(this);
			// Unlike a plain memset, this is not optimised away although the key is not read
			// again.
			sodium_memzero(m_key.data(), m_key.size());
		}

		// Gives an empty entry for the path. A path added again keeps its first place in m_order
		// and is not listed twice, while its former pieces and owned bytes are dropped.
		EncodedRepository::Entry& EncodedRepository::entryFor(const std::string& path)
		{
			auto [it, inserted] = m_index.try_emplace(path);
			if (inserted)
				m_order.push_back(path);
			else
				it->second = Entry();
			return it->second;
		}

		// Only the views are stored, so the bytes behind them must stay alive as long as the
		// entry. The pieces must be in order, as query() joins them as listed.
		void EncodedRepository::addEncodedEntry(const std::string& path, std::vector<ByteBufferView> pieces)
		{
			entryFor(path).pieces = std::move(pieces);
		}

		void EncodedRepository::addEncodedEntry(const std::string& path, ByteBuffer encoded)
		{
			Entry& entry = entryFor(path);
			entry.owned = std::move(encoded);
			// Taken after the move, because the view must point at the bytes where the entry now
			// holds them.
			entry.pieces = {entry.owned.view()};
		}

		void EncodedRepository::addEntry(const std::string& path, const ByteBuffer& plain)
		{
			addEncodedEntry(path, encodeEntry(plain, m_key));
		}

		bool EncodedRepository::contains(const std::string_view& path) const
		{
			return m_index.count(std::string(path)) > 0;
		}

		// An unknown path gives an empty result silently; an entry that cannot be decoded gives
		// the same result but is logged.
		std::optional<ByteBuffer> EncodedRepository::query(const std::string_view& path) const
		{
			const auto it = m_index.find(std::string(path));
			if (it == m_index.end())
				return std::nullopt;
			const auto& pieces = it->second.pieces;

			std::string error;
			std::optional<ByteBuffer> plain;
			// A single piece is decoded where it lies, which saves the joining copy. An entry
			// without pieces takes the other branch and fails as too short.
			if (pieces.size() == 1)
				plain = decodeEntry(pieces.front().data, pieces.front().size, m_key, &error);
			else
			{
				ByteBuffer joined;
				for (const auto& piece : pieces)
					joined.append(piece.data, piece.size);
				plain = decodeEntry(joined, m_key, &error);
			}
			if (!plain)
			{
				QV_LOG_ERROR("Core.Resource.Repository", "Error during decryption of resource {} from repository {}", path, m_name);
				QV_LOG_DEBUG("Core.Resource.Repository", "Resource {} of {}: {}", path, m_name, error);
			}
			return plain;
		}
	}
}
